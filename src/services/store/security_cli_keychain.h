#pragma once

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace anvilo {

// The macOS keychain as its command-line tool offers it: generic passwords
// named by service and account. Every operation starts the tool once, directly
// (no shell, every argument an item of its own), and waits for it without
// blocking the event loop.
//
// A password never goes on the tool's command line, where every process of
// the machine could read it: a write names "-w" last, so that the tool prompts
// for the password, and the answer (twice, for the tool's retype prompt) comes
// on its standard input. Whether an item exists is asked without reading its
// password.
//
// Reads never fail: a missing tool, a missing item or a failing tool read as
// none. Writes report failure as a text for the user.
//
// Immutable; cheap to copy. Its operations run on the calling coroutine's
// executor (the backend worker's).
class SecurityCliKeychain {
 public:
  static constexpr std::string_view kProgram = "/usr/bin/security";

  // What write() answers where the tool is missing.
  static constexpr std::string_view kUnavailableMessage =
      "Kein Schlüsselbund verfügbar (nur unter macOS).";
  // What write() answers for a password too long to hand over on standard
  // input.
  static constexpr std::string_view kTooLongMessage = "Der Wert ist zu lang für den Schlüsselbund.";

  // `program`: the tool; tests give a fake.
  explicit SecurityCliKeychain(std::filesystem::path program = std::filesystem::path(kProgram));

  const std::filesystem::path& program() const { return program_; }

  // The tool exists (as a file of any kind).
  bool available() const;

  // The trimmed password of the item; none when the tool is missing or cannot
  // start, exits non-zero (no such item) or prints nothing.
  boost::asio::awaitable<std::optional<std::string>> read(std::string service,
                                                          std::string account) const;

  // True when the item exists; asks for its attributes only. False wherever
  // read() gives none for another reason than an empty password.
  boost::asio::awaitable<bool> exists(std::string service, std::string account) const;

  // Adds the item or updates the one of the same service and account. None on
  // success; else kUnavailableMessage without the tool, kTooLongMessage for a
  // password of more than kMaxPassword bytes, the tool's trimmed standard error,
  // "security beendet mit <code>" when that is empty, or the message of a
  // failed start. `password` must hold no line break (the tool reads a line).
  boost::asio::awaitable<std::optional<std::string>> write(std::string service, std::string account,
                                                           std::string label,
                                                           std::string password) const;

  // Deletes the item when the tool is there; a missing item, a failing tool
  // and a failed start are ignored.
  boost::asio::awaitable<void> remove(std::string service, std::string account) const;

  // The longest password write() hands over: twice, each with its line feed,
  // it fills the child's standard input.
  static constexpr size_t kMaxPassword = 8 * 1024 - 1;

 private:
  struct Outcome;
  // Runs the tool; none when it cannot start (the start failure's message in
  // `startFailure` when given).
  boost::asio::awaitable<std::optional<Outcome>> run(std::vector<std::string> args,
                                                     std::string standardInput,
                                                     std::string* startFailure) const;

  std::filesystem::path program_;
};

}  // namespace anvilo
