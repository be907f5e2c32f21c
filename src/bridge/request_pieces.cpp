/*
 * Collects a request body sent in pieces. open stores the first piece under a fresh id. add and
 * end first check the origin, then look up the id in constant time, and pass each piece through
 * one bound check in append. end hands back the whole text and drops the id. At most
 * kMaxOpenRequests stay open at once.
 */
#include "bridge/request_pieces.h"

#include "bridge/request.h"

namespace quillharbor::bridge {

namespace {

constexpr const char* kNotThePage = "request refused: the request does not come from the packaged page";
constexpr const char* kNoSuchRequest = "request refused: no request waits under this id";

}  // namespace

RequestPieces::RequestPieces(std::string page_origin, std::size_t whole_limit)
    : page_origin_(std::move(page_origin)), whole_limit_(whole_limit) {}

Result<std::string> RequestPieces::open(const std::string& origin, std::string piece) {
    if (origin != page_origin_) return fail(kNotThePage);
    if (piece.size() > kMaxPieceBytes || piece.size() > whole_limit_) return fail("malformed bridge request");
    // With four requests open, a fifth open drops the first one opened, and any later piece for it
    // meets kNoSuchRequest.
    if (open_.size() >= kMaxOpenRequests) open_.erase(open_.begin());
    // The same kind of secret as the launch key: 256 random bits.
    std::string id = make_launch_key();
    open_.push_back(Open{id, std::move(piece)});
    return id;
}

Result<std::vector<RequestPieces::Open>::iterator> RequestPieces::find(const std::string& origin, const std::string& id) {
    if (origin != page_origin_) return fail(kNotThePage);
    for (auto at = open_.begin(); at != open_.end(); ++at) {
        if (same_secret(id, at->id)) return at;
    }
    return fail(kNoSuchRequest);
}

Result<void> RequestPieces::append(std::vector<Open>::iterator request, std::string_view piece) {
    // The text never exceeds whole_limit_, because open bounds the first piece by it, so the
    // subtraction cannot wrap. With a limit of 10 and 7 bytes held, a piece of 4 is refused and
    // the request erased.
    if (piece.size() > kMaxPieceBytes || piece.size() > whole_limit_ - request->text.size()) {
        // Read as a message, a text over the bound is a malformed one; what came of it goes.
        open_.erase(request);
        return fail("malformed bridge request");
    }
    request->text.append(piece);
    return {};
}

Result<void> RequestPieces::add(const std::string& origin, const std::string& id, std::string_view piece) {
    auto request = find(origin, id);
    if (!request) return fail(request.error());
    return append(*request, piece);
}

Result<std::string> RequestPieces::end(const std::string& origin, const std::string& id, std::string_view piece) {
    auto request = find(origin, id);
    if (!request) return fail(request.error());
    if (auto added = append(*request, piece); !added) return fail(added.error());
    // The text is moved out before the erase, which would otherwise destroy it with the entry.
    std::string whole = std::move((*request)->text);
    open_.erase(*request);
    return whole;
}

void RequestPieces::forget_all() { open_.clear(); }

}  // namespace quillharbor::bridge
