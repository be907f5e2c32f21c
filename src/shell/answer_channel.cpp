/*
 * Serves the web view's side-door scheme requests and sends their answers back. serve_side_door
 * gathers the request's method, path, origins, content type and, when wanted, a size-limited body,
 * and hands them to the bridge. It then finishes the request in one of three ways: later through
 * `route`, at once with a text, or with an AnswerStream. AnswerStream is a GInputStream over a
 * bridge::StreamedAnswer. The web view's asynchronous reads wait in `pending`, and the answer's
 * listener, which runs on the writer's thread, queues wake_stream on the main loop to complete
 * them. A weak reference keeps those wakes from reaching a stream that has been finalized.
 */
#include "shell/answer_channel.h"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <malloc.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/side_door.h"
#include "config/app_config.h"
#include "shell/navigation_policy.h"

namespace quillharbor::shell {

namespace {

// ---- a GInputStream over a streamed answer ----------------------------------------------------
// The web view reads it asynchronously on the main thread: a read is answered at once from what
// is written, or waits until the writer's next piece wakes it. (GIO's own asynchronous read
// would hand every piece to a thread and back.)

struct AnswerStream {
    // Must come first so that casts between this struct and GInputStream or GObject work.
    GInputStream parent;
    // Held through a heap pointer because GObject instance memory is not constructed by C++;
    // finalize deletes it.
    std::shared_ptr<bridge::StreamedAnswer>* answer;
    // Bytes already handed to the reader; every read asks the answer for data from this position.
    std::size_t offset;
    // Non-null only while an asynchronous read waits; pending_buffer and pending_count belong to
    // that read.
    GTask* pending;  // the read waiting for the writer
    void* pending_buffer;
    gsize pending_count;
};

struct AnswerStreamClass {
    GInputStreamClass parent_class;
};

GType answer_stream_get_type();
G_DEFINE_TYPE(AnswerStream, answer_stream, G_TYPE_INPUT_STREAM)

constexpr const char* kBrokeOff = "the answer broke off";

gssize answer_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
    auto* self = reinterpret_cast<AnswerStream*>(stream);
    // The cancellable is passed in through the callback. An empty result is reported as
    // G_IO_ERROR_FAILED with a return of -1.
    auto read = (*self->answer)->read(self->offset, static_cast<char*>(buffer), count,
                                      [cancellable] { return g_cancellable_is_cancelled(cancellable) != FALSE; });
    if (!read) {
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, kBrokeOff);
        return -1;
    }
    self->offset += *read;
    return static_cast<gssize>(*read);
}

// Answers the waiting read if there is something to answer it with.
void complete_pending(AnswerStream* self) {
    GTask* task = self->pending;
    if (task == nullptr) return;
    std::size_t count = 0;
    using Read = bridge::StreamedAnswer::Read;
    // read_now does not wait. It reports data, end, failure, or that nothing is ready yet, and
    // fills `count` only for data.
    const Read state = (*self->answer)->read_now(self->offset, static_cast<char*>(self->pending_buffer),
                                                 self->pending_count, count);
    // If nothing is ready and the read is not cancelled, the task stays pending until the next
    // wake or the next read.
    if (state == Read::waiting && !g_cancellable_is_cancelled(g_task_get_cancellable(task))) return;
    // Answering may run the reader's next read at once, which waits in `pending` again.
    self->pending = nullptr;
    switch (state) {
        case Read::data:
            self->offset += count;
            g_task_return_int(task, static_cast<gssize>(count));
            break;
        case Read::end:
            // What a large answer used would otherwise stay with the process.
            malloc_trim(0);
            g_task_return_int(task, 0);
            break;
        case Read::failed:
            g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_FAILED, "%s", kBrokeOff);
            break;
        // Reached only when the read is cancelled, because an uncancelled wait returned above; the
        // task gets the cancellation error.
        case Read::waiting:
            g_task_return_error_if_cancelled(task);
            break;
    }
    // Drops the reference taken by g_task_new once the task has its result.
    g_object_unref(task);
}

void answer_stream_read_async(GInputStream* stream, void* buffer, gsize count, int, GCancellable* cancellable,
                              GAsyncReadyCallback callback, gpointer data) {
    auto* self = reinterpret_cast<AnswerStream*>(stream);
    GTask* task = g_task_new(stream, cancellable, callback, data);
    // Only one read may wait at a time. A second read is refused with G_IO_ERROR_PENDING while the
    // first keeps waiting.
    if (self->pending != nullptr) {
        g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_PENDING, "a read is already waiting");
        g_object_unref(task);
        return;
    }
    self->pending = task;
    self->pending_buffer = buffer;
    self->pending_count = count;
    // Tried at once, so data that is already written answers the read without a trip through the
    // main loop.
    complete_pending(self);
}

gssize answer_stream_read_finish(GInputStream*, GAsyncResult* result, GError** error) {
    return g_task_propagate_int(G_TASK(result), error);
}

void answer_stream_finalize(GObject* object) {
    auto* self = reinterpret_cast<AnswerStream*>(object);
    if (self->answer != nullptr) {
        (*self->answer)->set_listener({});
        delete self->answer;
    }
    G_OBJECT_CLASS(answer_stream_parent_class)->finalize(object);
}

void answer_stream_class_init(AnswerStreamClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = answer_stream_finalize;
    // read_fn serves synchronous reads; read_async and read_finish replace GIO's thread-based
    // asynchronous read.
    G_INPUT_STREAM_CLASS(klass)->read_fn = answer_stream_read;
    G_INPUT_STREAM_CLASS(klass)->read_async = answer_stream_read_async;
    G_INPUT_STREAM_CLASS(klass)->read_finish = answer_stream_read_finish;
}

void answer_stream_init(AnswerStream* self) {
    self->answer = nullptr;
    self->offset = 0;
    self->pending = nullptr;
}

// Runs once per queued wake on the main loop. g_weak_ref_get returns a strong reference only while
// the stream is alive, and that reference is held across complete_pending.
gboolean wake_stream(gpointer data) {
    auto* weak = static_cast<std::shared_ptr<GWeakRef>*>(data);
    if (gpointer stream = g_weak_ref_get(weak->get())) {
        complete_pending(static_cast<AnswerStream*>(stream));
        g_object_unref(stream);
    }
    return G_SOURCE_REMOVE;
}

GInputStream* answer_stream_new(std::shared_ptr<bridge::StreamedAnswer> answer) {
    auto* self = static_cast<AnswerStream*>(g_object_new(answer_stream_get_type(), nullptr));
    self->answer = new std::shared_ptr<bridge::StreamedAnswer>(std::move(answer));
    // The writer's thread wakes a waiting read through the main loop, and must not reach a
    // stream that is gone.
    std::shared_ptr<GWeakRef> weak(new GWeakRef, [](GWeakRef* ref) {
        g_weak_ref_clear(ref);
        delete ref;
    });
    g_weak_ref_init(weak.get(), self);
    (*self->answer)->set_listener([weak] {
        // Each wake gets its own copy of the shared pointer, deleted by the destroy notify once
        // the idle source is done.
        g_idle_add_full(G_PRIORITY_DEFAULT, wake_stream, new std::shared_ptr<GWeakRef>(weak),
                        [](gpointer p) { delete static_cast<std::shared_ptr<GWeakRef>*>(p); });
    });
    return G_INPUT_STREAM(self);
}

// ---- the request ------------------------------------------------------------------------------

void finish(WebKitURISchemeRequest* request, guint status, GInputStream* body, gint64 length) {
    // A length of -1 declares the body's size unknown; streamed answers use it.
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, length);
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, "application/json");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", "application/json");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    // The page lives on another host of the scheme; only it may read what comes back.
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(config::kPageOrigin).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void finish_with_text(WebKitURISchemeRequest* request, guint status, std::string text) {
    // The text moves to the heap and is freed by the GBytes free function when the last reference
    // to the bytes goes, so the stream can outlive this call.
    auto* owned = new std::string(std::move(text));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    finish(request, status, stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// The request's body up to `limit` bytes; nullopt when there is none or it is longer.
std::optional<std::string> read_body(WebKitURISchemeRequest* request, std::size_t limit) {
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    if (body == nullptr) return std::nullopt;
    constexpr std::size_t kPiece = 1u << 20;
    std::string text;
    bool whole = false;
    while (text.size() <= limit) {
        const std::size_t at = text.size();
        // Asking for at most limit + 1 bytes in total tells an over-long body from one of exactly
        // `limit` bytes. With limit 10, a read of 11 ends the loop at size 11 and gives nullopt,
        // while a read of 10 falls short of the 11 asked and counts as whole.
        const std::size_t count = std::min(kPiece, limit + 1 - at);
        text.resize(at + count);
        gsize read = 0;
        // A read error leaves `whole` false, so the body is refused.
        const bool ok = g_input_stream_read_all(body, text.data() + at, count, &read, nullptr, nullptr);
        text.resize(at + read);
        if (!ok) break;
        // Getting fewer bytes than asked means the stream has ended. For example, with limit 3
        // MiB, three full pieces are followed by a one-byte request that reads 0.
        if (read < count) {
            whole = true;
            break;
        }
    }
    g_object_unref(body);
    if (!whole || text.size() > limit) return std::nullopt;
    return text;
}

}  // namespace

void serve_side_door(WebKitURISchemeRequest* request, bridge::AnswerStore& store, bridge::RequestPieces& pieces,
                     const RouteRequest& route) {
    bridge::SideDoorRequest parts;
    // The GNU `?:` turns a null method or path into an empty string.
    parts.method = webkit_uri_scheme_request_get_http_method(request) ?: "";
    parts.path = webkit_uri_scheme_request_get_path(request) ?: "";
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    // The origin of the page actually shown in the view, to compare with the Origin header the
    // request claims; it is empty when the request has no view.
    parts.page_origin = view != nullptr ? origin_of(webkit_web_view_get_uri(view)) : std::string();
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        if (const char* claimed = soup_message_headers_get_one(headers, "Origin")) parts.claimed_origin = claimed;
        if (const char* type = soup_message_headers_get_one(headers, "Content-Type")) parts.content_type = type;
    }
    // The body is read only when the bridge wants it, with a limit chosen by path. A missing,
    // unreadable or over-long body stays nullopt.
    if (bridge::side_door_body_wanted(parts, store)) parts.body = read_body(request, bridge::side_door_body_limit(parts.path));
    bridge::SideDoorReply reply = bridge::answer_side_door(parts, store, &pieces);
    if (reply.request) {
        // Keeps the request alive until `route` answers; the callback finishes it with status 200
        // and then drops this reference.
        g_object_ref(request);
        route(view, std::move(*reply.request), [request](std::string text) {
            finish_with_text(request, 200, std::move(text));
            g_object_unref(request);
        });
        return;
    }
    // With no streamed answer, the reply's text and status are sent whole.
    if (reply.answer == nullptr) {
        finish_with_text(request, reply.status, std::move(reply.text));
        return;
    }
    GInputStream* stream = answer_stream_new(std::move(reply.answer));
    finish(request, reply.status, stream, -1);
    g_object_unref(stream);
}

}  // namespace quillharbor::shell
