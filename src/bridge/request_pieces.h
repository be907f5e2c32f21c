#pragma once
// Requests that come to the side door in pieces. The web view holds the page's main thread
// while it takes in a request's body, a few milliseconds a megabyte, so the page's bridge sends
// a body of many megabytes as several requests: the first piece opens a request and is
// answered with its id, each next one is added under that id, and the last one ends it, when
// the whole text is read and routed as any message is. Every piece must come from the packaged
// page (the side door checks the launch key of each); the id is unguessable and good for one
// request. A request never ended is dropped when a newer one pushes it out or the page's life
// ends. Main thread only.
#include <cstddef>
#include <string>
#include <vector>

#include "support/result.h"

namespace quillharbor::bridge {

// The most a piece may be; the page's bridge sends 4 MiB.
inline constexpr std::size_t kMaxPieceBytes = 4u * 1024u * 1024u;
// Requests open at once; the oldest goes when another opens.
inline constexpr std::size_t kMaxOpenRequests = 4;

class RequestPieces {
public:
    // `page_origin`: the packaged page's, the only one whose pieces are taken. `whole_limit`: the
    // most a whole request may be.
    RequestPieces(std::string page_origin, std::size_t whole_limit);

    // Opens a request with its first piece; answers its id (64 hex digits).
    Result<std::string> open(const std::string& origin, std::string piece);
    // Adds the next piece to the request `id`.
    Result<void> add(const std::string& origin, const std::string& id, std::string_view piece);
    // Ends the request `id` with its last piece; answers the whole text. The id is gone then,
    // as it is after any refusal of its pieces.
    Result<std::string> end(const std::string& origin, const std::string& id, std::string_view piece);
    // The page that sent them is gone.
    void forget_all();

    std::size_t open_requests() const { return open_.size(); }

private:
    struct Open {
        std::string id;
        std::string text;
    };
    Result<std::vector<Open>::iterator> find(const std::string& origin, const std::string& id);
    Result<void> append(std::vector<Open>::iterator request, std::string_view piece);

    std::string page_origin_;
    std::size_t whole_limit_;
    std::vector<Open> open_;
};

}  // namespace quillharbor::bridge
