// messages.h: the fixed messages with which a run ends, and the message a step below the driver ends with.
#pragma once

#include <string>

namespace nvburn {

/// The messages a run ends with; the values are the system's own.
enum class MessageCode : int {
  AutoLoadComplete = 0,
  NoCardFound = 1,
  CannotOpenDefaultConfig = 2,
  DuplicatedCommand = 3,
  NodeIdMissing = 6,
  EepromError = 8,
  FileOperationError = 9,
  NoSetting = 10,
  NoPciSystem = 13,
  CannotOpenVariantConfig = 14,
  Usage = 15,
  EndIdBoundary = 16,
  ChangeByteArguments = 17,
  CannotOpenMap = 18,
  FileNameMissing = 19,
};

/// The value that goes with `MessageCode::Usage` when the operator asked for
/// the usage with /?; any other value means the bus answer was not valid.
inline constexpr int kUsageAsked = 1;

/// A message that a step below the run driver ends with, given back to the
/// driver, which ends the run with it.
struct MessageEnd {
  MessageCode code;
  /// The line counter for `DuplicatedCommand`, the `ChipVariant` value for
  /// `CannotOpenVariantConfig`, `kUsageAsked` or not for `Usage`.
  int value = 0;
  /// Said on standard error before the message: what and why; none when empty.
  std::string hint{};
};

/// The process exit status of a message: 0 for the end of /a and for a usage
/// the operator asked for, 2 for every failure.
int exit_status(MessageCode code, int value);

}  // namespace nvburn
