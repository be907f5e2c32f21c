PRAGMA foreign_keys = ON;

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
