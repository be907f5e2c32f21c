#include "database.h"

#include "support/paths.h"

namespace quillharbor {

namespace {

// Frozen: databases in use carry the SHA-384 of each text below. Never edit them.

constexpr const char* kCreateInitialSchema = R"sql(PRAGMA foreign_keys = ON;

CREATE TABLE IF NOT EXISTS items (
    id TEXT PRIMARY KEY NOT NULL,
    item_type TEXT NOT NULL CHECK (item_type IN ('task', 'event')),
    title TEXT NOT NULL,
    notes TEXT,
    start_at INTEGER,
    end_at INTEGER,
    due_at INTEGER,
    all_day INTEGER NOT NULL DEFAULT 0 CHECK (all_day IN (0, 1)),
    timezone TEXT NOT NULL,
    priority TEXT NOT NULL DEFAULT 'medium' CHECK (priority IN ('low', 'medium', 'high')),
    status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'completed', 'cancelled')),
    recurrence_rule TEXT,
    completed_at INTEGER,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_items_start_at ON items (start_at);
CREATE INDEX IF NOT EXISTS idx_items_due_at ON items (due_at);
CREATE INDEX IF NOT EXISTS idx_items_status ON items (status);

CREATE TABLE IF NOT EXISTS reminders (
    id TEXT PRIMARY KEY NOT NULL,
    item_id TEXT NOT NULL REFERENCES items (id) ON DELETE CASCADE,
    remind_at INTEGER NOT NULL,
    offset_minutes INTEGER,
    status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'fired', 'snoozed', 'cancelled', 'missed')),
    fired_at INTEGER,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_reminders_status_time ON reminders (status, remind_at);

CREATE TABLE IF NOT EXISTS pomodoro_sessions (
    id TEXT PRIMARY KEY NOT NULL,
    item_id TEXT REFERENCES items (id) ON DELETE SET NULL,
    mode TEXT NOT NULL CHECK (mode IN ('focus', 'short_break', 'long_break')),
    status TEXT NOT NULL CHECK (status IN ('running', 'paused', 'completed', 'aborted')),
    planned_seconds INTEGER NOT NULL,
    actual_seconds INTEGER NOT NULL DEFAULT 0,
    started_at INTEGER NOT NULL,
    expected_end_at INTEGER,
    ended_at INTEGER
);

CREATE TABLE IF NOT EXISTS browser_profiles (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL,
    executable_path TEXT NOT NULL,
    is_default INTEGER NOT NULL DEFAULT 0 CHECK (is_default IN (0, 1)),
    detected INTEGER NOT NULL DEFAULT 0 CHECK (detected IN (0, 1)),
    updated_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS launch_targets (
    id TEXT PRIMARY KEY NOT NULL,
    target_type TEXT NOT NULL CHECK (target_type IN ('app', 'site')),
    name TEXT NOT NULL,
    target TEXT NOT NULL,
    browser_profile_id TEXT REFERENCES browser_profiles (id) ON DELETE SET NULL,
    credential_ref TEXT,
    icon_cache_path TEXT,
    favorite INTEGER NOT NULL DEFAULT 0 CHECK (favorite IN (0, 1)),
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
)sql";

// The data step copies each launch target's single account into the new table; OR IGNORE
// skips a row whose key or credential_ref is taken already.
constexpr const char* kAddBrowserAccounts = R"sql(PRAGMA foreign_keys = ON;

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
)sql";

constexpr const char* kAddFocusSessionTitle = R"sql(ALTER TABLE pomodoro_sessions ADD COLUMN focus_title TEXT;
)sql";

constexpr const char* kAddLauncherCategories = R"sql(PRAGMA foreign_keys = ON;

CREATE TABLE IF NOT EXISTS launcher_categories (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL,
    parent_id TEXT REFERENCES launcher_categories (id) ON DELETE CASCADE,
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_launcher_categories_parent
    ON launcher_categories (parent_id, sort_order, created_at);

ALTER TABLE launch_targets ADD COLUMN category_id TEXT REFERENCES launcher_categories (id) ON DELETE SET NULL;
ALTER TABLE launch_targets ADD COLUMN favicon_url TEXT;

CREATE INDEX IF NOT EXISTS idx_launch_targets_category
    ON launch_targets (category_id, favorite DESC, sort_order, created_at);
)sql";

}  // namespace

std::string database_url(const std::string& current_dir) {
    return "sqlite:" + join_path(current_dir, kDatabaseFileName);
}

std::vector<services::Migration> migrations() {
    using services::Migration;
    using services::MigrationKind;
    return {
        Migration{"create_initial_schema", kCreateInitialSchema, 1, MigrationKind::up},
        Migration{"add_browser_accounts", kAddBrowserAccounts, 2, MigrationKind::up},
        Migration{"add_focus_session_title", kAddFocusSessionTitle, 3, MigrationKind::up},
        Migration{"add_launcher_categories", kAddLauncherCategories, 4, MigrationKind::up},
    };
}

}  // namespace quillharbor
