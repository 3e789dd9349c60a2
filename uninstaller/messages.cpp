/*
 * Builds each text as a finished string, with the product name taken from kProduct and failure
 * details from the error passed in. The builders write nothing and keep no state; output happens
 * in say alone. The three registration reasons carry no line end, unlike the full messages.
 */
#include "messages.h"

#include <cstddef>

#include "product.h"
#include "text.h"

namespace nuvra {
namespace {

std::string displayName() { return std::string(kProduct.displayName); }

}  // namespace

std::string startingMessage() { return displayName() + " Uninstaller starting...\n"; }

std::string questionMessage() {
  return "Are you sure you want to uninstall " + displayName() + "? (y/N): ";
}

std::string cancelledMessage() { return "Uninstallation cancelled.\n"; }

std::string homeDirectoryErrorMessage(const Error& error) {
  return "Error getting home directory: " + error.text() + "\n";
}

std::string removingMessage(std::string_view installDir) {
  return "Removing installation directory: " + std::string(installDir) + "\n";
}

std::string removalWarningMessage(const Error& error) {
  return "Warning removing installation directory: " + error.text() + "\n";
}

std::string registrationStillThereReason() { return "The uninstall registration still names it."; }

std::string registrationUnknownReason(const SystemError& cause) {
  return "Cannot tell whether the uninstall registration is gone: " + cause.message;
}

std::string registrationNotSavedReason(const SystemError& cause) {
  return "Cannot tell whether the removal of the uninstall registration is saved: " + cause.message;
}

std::string groupedNumber(std::uint64_t number) {
  std::string digits = std::to_string(number);
  // Works from the right, so an insertion never shifts the places still to be cut: 45678901
  // becomes "45678,901" at 8, then "45,678,901" at 5, and stops at 2. Stopping at 3 or less avoids
  // a leading comma and keeps the unsigned index from wrapping.
  for (std::size_t at = digits.size(); at > 3; at -= 3) {
    digits.insert(at - 3, 1, ',');
  }
  return digits;
}

std::string removalProgressMessage(std::uint64_t removed) {
  return "  " + groupedNumber(removed) + (removed == 1 ? " entry removed" : " entries removed");
}

std::string completedMessage() { return displayName() + " has been successfully uninstalled.\n"; }

// Conversion happens here, so builders can insert paths unconverted.
void say(Platform& platform, StdStream stream, std::string_view text) {
  platform.write(stream, displayUtf8(text));
}

}  // namespace nuvra
