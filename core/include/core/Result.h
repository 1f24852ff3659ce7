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
// Results that need more than a text - a status code a caller branches on,
// counts beside a failure - stay small structs named after what they report
// (the protocol client's ExchangeResult, say); everything else uses this.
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
