ALTER TABLE pomodoro_sessions ADD COLUMN focus_title TEXT;
