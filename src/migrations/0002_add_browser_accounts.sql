PRAGMA foreign_keys = ON;

CREATE TABLE IF NOT EXISTS credential_profiles (
    id TEXT PRIMARY KEY NOT NULL,
    target_id TEXT NOT NULL REFERENCES launch_targets (id) ON DELETE CASCADE,
    label TEXT NOT NULL,
    credential_ref TEXT NOT NULL UNIQUE,
    is_default INTEGER NOT NULL DEFAULT 0 CHECK (is_default IN (0, 1)),
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_credential_profiles_target
    ON credential_profiles (target_id, is_default DESC, created_at ASC);

INSERT OR IGNORE INTO credential_profiles (id, target_id, label, credential_ref, is_default, created_at, updated_at)
SELECT id, id, '默认账号', credential_ref, 1, created_at, updated_at
FROM launch_targets
WHERE credential_ref IS NOT NULL;
