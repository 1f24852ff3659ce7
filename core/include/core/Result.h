// The core's one way to report failure: a value or an error text.
//
//     Result<std::string> read = ReadWholeFile(path);
//     if (!read.ok()) return Failure(read.error());
//     Use(read.value());
//
// Result<T> holds either a T (success) or an error text meant for a log or a
// message; Status (= Result<void>) is the same without a value. Both are
// [[nodiscard]]: a failure cannot be dropped by accident, and ignoring one on
// purpose takes a visible (void). value() on a failure and error() on a
// success are programming errors (they assert; in a release build value()
// is undefined and error() gives empty text).
//
// Two ways to fail, no more. Everything that can fail returns a Result or a
// Status; a failure carries its text, even where the caller only wants to
// know that it failed (a log or a test can then say why). A named result
// struct is used only where a caller needs more than a text: a code it
// branches on or maps to a number others see, counts beside a failure (the
// protocol client's ExchangeResult, the user CSV's CsvRowCheck, the console's
// BindResult that tells a port held by a second console apart). Not used:
// a bool after logging, a bool with an out-parameter, an empty text or an
// empty optional meaning failure, negative numbers as codes.
//
// value_or() is for the edges that keep a fallback on failure on purpose
// (an undecryptable table cell reads as empty text, say).
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace zentrav {

// The failure half, so that `return Failure("...")` converts to any Result.
struct Failure {
    explicit Failure(std::string text) : error(std::move(text)) {}
    std::string error;
};

template <class T>
class [[nodiscard]] Result {
public:
    // Success.
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    // Failure.
    Result(Failure failure) : m_state(std::in_place_index<1>, std::move(failure.error)) {}

    [[nodiscard]] bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    [[nodiscard]] const T& value() const& {
        assert(ok());
        return *std::get_if<0>(&m_state);
    }
    [[nodiscard]] T& value() & {
        assert(ok());
        return *std::get_if<0>(&m_state);
    }
    [[nodiscard]] T&& value() && {
        assert(ok());
        return std::move(*std::get_if<0>(&m_state));
    }
    [[nodiscard]] T value_or(T fallback) const& { return ok() ? *std::get_if<0>(&m_state) : fallback; }
    [[nodiscard]] T value_or(T fallback) && {
        return ok() ? std::move(*std::get_if<0>(&m_state)) : std::move(fallback);
    }
    [[nodiscard]] const std::string& error() const {
        static const std::string none;
        const std::string* text = std::get_if<1>(&m_state);
        assert(text != nullptr);
        return text != nullptr ? *text : none;
    }

private:
    std::variant<T, std::string> m_state;
};

template <>
class [[nodiscard]] Result<void> {
public:
    // Success.
    Result() = default;
    // Failure.
    Result(Failure failure) : m_error(std::move(failure.error)), m_ok(false) {}

    [[nodiscard]] static Result Success() { return {}; }

    [[nodiscard]] bool ok() const { return m_ok; }
    explicit operator bool() const { return ok(); }
    [[nodiscard]] const std::string& error() const {
        assert(!m_ok);
        return m_error;
    }

private:
    std::string m_error;
    bool m_ok = true;
};

using Status = Result<void>;

}  // namespace zentrav
