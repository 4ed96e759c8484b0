// Error and Result: the one error type of the system.
//
// An Error carries the user-facing message (the system's own texts, unchanged) and, where a
// caller must tell one error from the others, a typed detail. Wrapping prefixes the message
// and keeps the detail reachable (like errors.As): err.as<NoQuota>() finds it through any
// number of wraps.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace lanwo {

// Base of every typed detail. Details are immutable once attached.
struct ErrorDetail {
  virtual ~ErrorDetail() = default;
};

// The caller's context was cancelled ("context canceled").
struct Canceled : ErrorDetail {};
// The caller's context ran past its deadline ("context deadline exceeded").
struct DeadlineExceeded : ErrorDetail {};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : msg_(std::move(message)) {}
  Error(std::string message, std::shared_ptr<const ErrorDetail> detail)
      : msg_(std::move(message)), detail_(std::move(detail)) {}

  // Named constructor for an error with a typed detail.
  template <class D>
  static Error withDetail(std::string message, D detail) {
    return Error(std::move(message), std::make_shared<const D>(std::move(detail)));
  }

  const std::string& message() const { return msg_; }
  const std::shared_ptr<const ErrorDetail>& detail() const { return detail_; }

  // The typed detail of kind D, or nullptr.
  template <class D>
  const D* as() const {
    return dynamic_cast<const D*>(detail_.get());
  }
  template <class D>
  bool is() const {
    return as<D>() != nullptr;
  }
  bool canceled() const { return is<Canceled>() || is<DeadlineExceeded>(); }

  // "prefix" + message, detail kept.
  Error wrap(std::string_view prefix) const {
    return Error(std::string(prefix) + msg_, detail_);
  }

 private:
  std::string msg_;
  std::shared_ptr<const ErrorDetail> detail_;
};

// A value or an Error. [[nodiscard]]: a dropped result (a failed save, say) must not pass
// silently; a caller that really does not care says so with (void).
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using Base = std::expected<T, Error>;
  using Base::Base;
  Result(const Base& b) : Base(b) {}
  Result(Base&& b) : Base(std::move(b)) {}
};
using Status = Result<void>;

inline std::unexpected<Error> Err(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> Err(Error e) { return std::unexpected<Error>(std::move(e)); }
inline Status Ok() { return {}; }

}  // namespace lanwo

// Propagation without and_then: LW_TRY(auto x, expr); LW_CHECK(expr);
#define LW_CONCAT_(a, b) a##b
#define LW_CONCAT(a, b) LW_CONCAT_(a, b)
#define LW_TRY_IMPL(tmp, decl, expr)                      \
  auto tmp = (expr);                                      \
  if (!tmp) return std::unexpected(std::move(tmp).error()); \
  decl = std::move(*tmp)
#define LW_TRY(decl, expr) LW_TRY_IMPL(LW_CONCAT(lw_try_, __LINE__), decl, expr)
#define LW_CHECK(expr)                                                                  \
  do {                                                                                  \
    auto lw_check_r = (expr);                                                           \
    if (!lw_check_r) return std::unexpected(std::move(lw_check_r).error());             \
  } while (0)
// Same, with a prefix added to the message ("打开浏览器失败: " + cause).
#define LW_CHECK_WRAP(expr, prefix)                                                     \
  do {                                                                                  \
    auto lw_check_r = (expr);                                                           \
    if (!lw_check_r) return std::unexpected(lw_check_r.error().wrap(prefix));           \
  } while (0)
