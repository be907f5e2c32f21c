#pragma once
// The key-value store service "store": small JSON documents (settings.json, vault.meta.json)
// kept in memory and written to a file of their own.
//
// Every load of the same file, however its name is spelled ("settings.json",
// "./settings.json"), yields the same handle (rid) onto one in-memory store; the store lives
// until the process ends. Files lie in the default data directory; the name must be relative
// and must not climb out of it.
//
// Commands (arguments → answer; a failure rejects with a plain text):
//   load      {path, options?: {autoSave?: bool (default true), defaults?: object}} → rid
//             (integer). Defaults seed a file that does not exist yet; an existing file is
//             taken as it is. A file that is not a JSON object is refused and left alone.
//             Options of a later load of a store already held are ignored.
//   get_store {path} → rid, or null when that file's store is not loaded
//   get       {rid, key} → [value, exists]: [the value, true], or [null, false] when absent
//   set       {rid, key, value} → null
//   has       {rid, key} → bool
//   delete    {rid, key} → bool, whether the key was there
//   clear     {rid} → null (no keys left)
//   reset     {rid} → null (the defaults of the first load, or no keys)
//   keys      {rid} → [key, ...]
//   values    {rid} → [value, ...]
//   entries   {rid} → [[key, value], ...]
//   length    {rid} → integer
//   reload    {rid} → null; the store takes the file's content again
//   save      {rid} → null once the file is written
// Keys keep the order in which they were first set. Files are written as JSON with two-space
// indentation, atomically and private (0600). With autoSave, a change is written at most
// `autosave_delay` after it was made; flush_all writes what is still pending.
#include <chrono>
#include <memory>
#include <string>

#include "services/service.h"
#include "support/result.h"

namespace quillharbor::services {

class StoreService final : public Service {
public:
    explicit StoreService(std::string base_dir,
                          std::chrono::milliseconds autosave_delay = std::chrono::milliseconds(100));
    ~StoreService() override;  // writes pending changes
    StoreService(const StoreService&) = delete;
    StoreService& operator=(const StoreService&) = delete;

    const ServiceDeclaration& declaration() const override;

    // Writes every autoSave store with changes not yet on disk, now, on the calling thread.
    // Start-up calls it when the event loop has ended.
    void flush_all();

    // The commands, each with its body on this service's state.
    static const ServiceDeclaration& commands();

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

const ServiceDeclaration& store_declaration();
std::shared_ptr<StoreService> make_store_service(std::string base_dir);

// The file a store name stands for inside `base_dir`, or the refusal the page sees: the name
// must be relative, must not hold NUL or ".." components, and must name a file.
Result<std::string> resolve_store_path(const std::string& base_dir, const std::string& name);

}  // namespace quillharbor::services
