#pragma once
// The encrypted snapshot store "vault": keeps `credentials.hold` of the active data folder
// open in guarded memory while the page uses it.
//
// Commands (every one names the snapshot as `snapshotPath`, which must be the snapshot file
// of the data folder of this run; any other path is refused):
//   initialize          {snapshotPath, password} → null. Derives the key from the password,
//                       opens the file with it, or starts an empty snapshot when there is no
//                       file; replaces any snapshot open there. A file that exists and does
//                       not open with the key is refused. One initialize runs at a time.
//   load_client         {snapshotPath, client} → null; refused when there is no such client
//   create_client       {snapshotPath, client} → null (an existing client keeps its records)
//   save_store_record   {snapshotPath, client, key, value: [byte, ...]} → null
//   get_store_record    {snapshotPath, client, key} → [byte, ...] or null
//   remove_store_record {snapshotPath, client, key} → null
//   save                {snapshotPath} → null once the file is written (atomically)
//   destroy             {snapshotPath} → null; the snapshot and its key are wiped
// Passwords and records are never logged.
#include <memory>
#include <string>

#include "services/service.h"
#include "vault/key_derivation.h"

namespace quillharbor::services {

class VaultService final : public Service {
public:
    VaultService(std::string data_dir, vault::KeyDerivation derive);
    ~VaultService() override;

    const ServiceDeclaration& declaration() const override;

    // Wipes every open snapshot. Called when the program ends.
    void close_all();

    // The commands, each with its body on this service's state.
    static const ServiceDeclaration& commands();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

const ServiceDeclaration& vault_declaration();

std::shared_ptr<VaultService> make_vault_service(std::string data_dir, vault::KeyDerivation derive);

}  // namespace quillharbor::services
