// The one error type of the core.
//
// An Error carries a chain of messages, outermost first. Each layer that
// knows what it was trying to do adds its own French context over the
// library's or the system's text, so the page gets a sentence it can show
// while the log and standard error can still see the root cause.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

class Error : public std::exception {
 public:
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  // Puts `message` in front of the chain and returns *this, so a catch
  // block can write `throw e.context("...")`.
  Error& context(std::string message) {
    chain_.insert(chain_.begin(), std::move(message));
    what_.clear();
    return *this;
  }

  // What the page sees: the context added last.
  const std::string& outermost() const { return chain_.front(); }
  const std::vector<std::string>& chain() const { return chain_; }

  // The whole chain joined with ": ", for standard error and the log.
  std::string full() const;

  const char* what() const noexcept override;

 private:
  std::vector<std::string> chain_;
  mutable std::string what_;
};

// Runs `f`; any failure that escapes it, an Error or any other exception,
// comes out as an Error with `message` as its new outermost context.
template <typename F>
auto with_context(std::string message, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (Error& e) {
    throw std::move(e.context(std::move(message)));
  } catch (const std::exception& e) {
    throw std::move(Error(e.what()).context(std::move(message)));
  }
}

// errno as text, for wrapping system call failures.
std::string errno_text(int err);

}  // namespace velmora
