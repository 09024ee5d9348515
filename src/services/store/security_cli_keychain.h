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
// the machine could read it: a write starts the tool in its interactive mode
// ("-i") and hands it the one command line "add-generic-password -U -s … -a …
// -l … -w …" on its standard input, which is closed after it. Every field of
// that line is quoted (see interactiveCommandLine), so no value can end its
// token or start another command. Whether an item exists is asked without
// reading its password.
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
  // What write() answers for a field holding a control character (a line
  // break would end the tool's command line and start another).
  static constexpr std::string_view kControlCharacterMessage =
      "Ein Feld für den Schlüsselbund enthält ein Steuerzeichen (etwa einen Zeilenumbruch).";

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
  // success; else kUnavailableMessage without the tool, kControlCharacterMessage
  // when a field holds a character below U+0020 or U+007F, kTooLongMessage for a
  // password of more than kMaxPassword bytes (or a command line the child's
  // standard input cannot hold), the tool's trimmed standard error with the
  // password masked, and its decoded value when it is Base64 (withoutSecret:
  // the tool may echo its input line),
  // "security beendet mit <code>" when that is empty, or the message of a
  // failed start. The tool is not started for a refused value.
  boost::asio::awaitable<std::optional<std::string>> write(std::string service, std::string account,
                                                           std::string label,
                                                           std::string password) const;

  // Deletes the item when the tool is there; a missing item, a failing tool
  // and a failed start are ignored.
  boost::asio::awaitable<void> remove(std::string service, std::string account) const;

  // The content of a CMS-signed file (a provisioning profile's plist), as
  // "security cms -D -i <file>" prints it; none when the tool is missing,
  // cannot start or exits non-zero. The signature is not checked.
  boost::asio::awaitable<std::optional<std::string>> decodeCms(std::filesystem::path file) const;

  // The longest password write() hands over, leaving room for the other
  // fields in the one line the child's standard input holds.
  static constexpr size_t kMaxPassword = 8 * 1024 - 1;

  // The field as one token of the tool's interactive command line: in double
  // quotes, with '"' and '\' escaped by a backslash. None for a field holding a
  // control character, which no quoting keeps inside its token.
  static std::optional<std::string> quoteInteractive(std::string_view field);

  // The text with every trace of the secret that a tool's echo of its input
  // may carry made "***": the secret as it is and trimmed and as Base64, each
  // also in the quotes of the tool's command line and in shell quotes (forms
  // of at least 4 characters), and every run of 8 or more Base64 characters
  // ("A–Z a–z 0–9 + / =") found inside the secret or its Base64 text, which
  // is what an echo cut short or wrapped leaves.
  static std::string withoutSecret(std::string text, std::string_view secret);

  // The whole line write() sends, line feed included; none when a field holds
  // a control character.
  static std::optional<std::string> interactiveCommandLine(std::string_view service,
                                                           std::string_view account,
                                                           std::string_view label,
                                                           std::string_view password);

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
