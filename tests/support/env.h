/*
 * Set and Unset record a variable's value before changing it, and the destructor puts the recorded
 * values back.
 */
#pragma once
// Environment variables that are restored when the test ends.
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace quorvel::test {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  void Set(const std::string& name, const std::string& value) {
    Remember(name);
    setenv(name.c_str(), value.c_str(), 1);
  }
  void Unset(const std::string& name) {
    Remember(name);
    unsetenv(name.c_str());
  }

 private:
  void Remember(const std::string& name) {
    // Later changes keep the first record: after Set("A", "1") and Set("A", "2"), the value from
    // before both returns.
    if (saved_.count(name) != 0) return;
    const char* value = std::getenv(name.c_str());
    // Copied because the following setenv may invalidate getenv's pointer; nullopt means the
    // variable was unset, unlike an empty value.
    saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace quorvel::test
