// messages.h: the fixed messages with which a run ends, and the one way to end it early.
#pragma once

namespace nvburn {

/// The codes of `report_and_exit`; the values are the system's own.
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

/// How a run ends early: thrown by `report_and_exit`, caught only by `run`.
struct RunEnd {
  MessageCode code;
  /// The line counter for `DuplicatedCommand`, the `ChipVariant` value for
  /// `CannotOpenVariantConfig`, `kUsageAsked` or not for `Usage`.
  int value;
};

/// The process exit status of a message: 0 for the end of /a and for a usage
/// the operator asked for, 2 for every failure.
int exit_status(MessageCode code, int value);

/// Ends the run with the message of `code`. Never returns: the run unwinds to
/// `run`, which prints the text and returns the status, closing every file of
/// the pass on the way.
[[noreturn]] void report_and_exit(MessageCode code, int value = 0);

}  // namespace nvburn
