PRAGMA foreign_keys = ON;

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
