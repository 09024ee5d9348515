/*
 * Carries the outcome of an operation as a plain value. Ok and Err are thin wrappers that convert
 * implicitly into a Result, which holds one of them in a variant. The wrapper, not the payload
 * type, tells the two cases apart, and reading, mapping, printing and hashing all branch on it.
 */
#pragma once

#include <fmt/format.h>

#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace anvilo {

template <typename T>
struct Ok {
  T value;
  bool operator==(const Ok&) const = default;
};

template <typename E>
struct Err {
  E error;
  bool operator==(const Err&) const = default;
};

// The success value of an operation that only succeeds or fails.
struct Unit {
  bool operator==(const Unit&) const = default;
};

inline Ok<Unit> ok() { return {}; }

namespace detail {

// The branches are tried in order at compile time: a type's own toString() wins over a fmt
// formatter, and a type with neither still compiles.
template <typename T>
std::string describe(const T& value) {
  if constexpr (requires { value.toString(); }) {
    return value.toString();
  } else if constexpr (std::is_same_v<T, Unit>) {
    return "";
  } else if constexpr (fmt::is_formattable<T>::value) {
    return fmt::format("{}", value);
  } else {
    return "…";
  }
}

}  // namespace detail

// A value or a failure; the failure type of operations that report errors as
// values instead of throwing (file stores, cloud-build client).
template <typename T, typename E>
class Result {
 public:
  using ValueType = T;
  using ErrorType = E;

  // Takes an Ok of another type as long as it converts, so an Ok<int> can be returned where T is
  // int64_t.
  template <typename U>
  requires std::is_convertible_v<U, T> Result(Ok<U> ok)
      : state_(Ok<T>{T(std::move(ok.value))}) {}  // NOLINT: implicit by design
  template <typename F>
  requires std::is_convertible_v<F, E> Result(Err<F> err)
      : state_(Err<E>{E(std::move(err.error))}) {}  // NOLINT

  // Goes by the variant's index, which stays unambiguous even when T and E are the same type.
  bool isOk() const { return state_.index() == 0; }
  bool isErr() const { return state_.index() == 1; }

  // Precondition: isOk() (isErr() for error()); a wrong case throws std::bad_variant_access.
  const T& value() const& { return std::get<0>(state_).value; }
  T& value() & { return std::get<0>(state_).value; }
  // The reference points into this Result and must not outlive it.
  T&& value() && { return std::move(std::get<0>(state_).value); }
  const E& error() const& { return std::get<1>(state_).error; }
  E&& error() && { return std::move(std::get<1>(state_).error); }

  // Runs fn only on a value; an error is copied unchanged into the new Result type.
  template <typename Fn>
  auto map(Fn&& fn) const -> Result<std::invoke_result_t<Fn, const T&>, E> {
    if (isOk()) return Ok<std::invoke_result_t<Fn, const T&>>{std::invoke(fn, value())};
    return Err<E>{error()};
  }

  // Both handlers must yield the same type, because the return type is deduced from both returns.
  template <typename OnValue, typename OnError>
  auto fold(OnValue&& onValue, OnError&& onError) const {
    if (isOk()) return std::invoke(onValue, value());
    return std::invoke(onError, error());
  }

  bool operator==(const Result&) const = default;

  std::string toString() const {
    return isOk() ? "Ok(" + detail::describe(value()) + ")"
                  : "Err(" + detail::describe(error()) + ")";
  }

 private:
  std::variant<Ok<T>, Err<E>> state_;
};

}  // namespace anvilo

template <>
struct std::hash<anvilo::Unit> {
  size_t operator()(const anvilo::Unit&) const noexcept { return 0; }
};

template <typename T, typename E>
requires requires(const T& t, const E& e) {
  std::hash<T>{}(t);
  std::hash<E>{}(e);
}
struct std::hash<anvilo::Result<T, E>> {
  size_t operator()(const anvilo::Result<T, E>& result) const noexcept {
    // The tag is mixed in so that Ok(1) and Err(1) normally hash differently.
    size_t tag = std::hash<std::string_view>{}(result.isOk() ? "Ok" : "Err");
    size_t content =
        result.isOk() ? std::hash<T>{}(result.value()) : std::hash<E>{}(result.error());
    return tag ^ (content + 0x9e3779b97f4a7c15ULL + (tag << 6) + (tag >> 2));
  }
};
