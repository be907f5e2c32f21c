CREATE INDEX IF NOT EXISTS idx_reminders_item_status_time
    ON reminders (item_id, status, remind_at);
