#pragma once
// What a command answers, in one of four forms. How each form reaches the page (the envelope
// around it, and whether it crosses in one message or through the side door) is written in
// bridge/answer.h, and nowhere else.
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace quillharbor::bridge {

class StreamedAnswer;

struct Outcome {
    // How `json_text` is to be read by the page.
    enum class Form {
        value,   // the command's JSON value
        tables,  // rows as tables of columns and value arrays, which the page's bridge turns
                 // into the rows' objects again (the envelope names them "tables", not "value")
    };

    bool ok = true;
    nlohmann::ordered_json value;
    std::string error;
    // A large answer already written as JSON text (then `value` stays null): building a tree
    // of it first would cost several times its size in memory and time.
    std::string json_text;
    // An answer still being written, envelope and all (then `value` stays null).
    std::shared_ptr<StreamedAnswer> stream;
    bool tables = false;  // `json_text` is in the tables form

    // A JSON value.
    static Outcome success(nlohmann::ordered_json value = nullptr) {
        Outcome outcome;
        outcome.value = std::move(value);
        return outcome;
    }
    // JSON text written by the command itself.
    static Outcome written(std::string json_text, Form form = Form::value) {
        Outcome outcome;
        outcome.json_text = std::move(json_text);
        outcome.tables = form == Form::tables;
        return outcome;
    }
    // An answer its command is still writing.
    static Outcome streamed(std::shared_ptr<StreamedAnswer> stream) {
        Outcome outcome;
        outcome.stream = std::move(stream);
        return outcome;
    }
    // A plain text that rejects the page's promise.
    static Outcome failure(std::string error) {
        Outcome outcome;
        outcome.ok = false;
        outcome.error = std::move(error);
        return outcome;
    }

    bool has_text() const { return !json_text.empty(); }
    bool is_streamed() const { return stream != nullptr; }
};

}  // namespace quillharbor::bridge
