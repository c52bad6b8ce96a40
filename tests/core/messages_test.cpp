// messages_test.cpp: the fixed texts and the exit status of each message.
#include "core/messages.h"
#include "core/texts.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace nvburn {
namespace {

TEST(MessageText, EveryCodeHasItsExactText) {
  const struct {
    MessageCode code;
    int value;
    const char* text;
  } cases[] = {
      {MessageCode::AutoLoadComplete, 0, "\a AutoLoad complete !"},
      {MessageCode::NoCardFound, 0, "\a\a\a No card found !"},
      {MessageCode::CannotOpenDefaultConfig, 0, "\a\a\a Can not open file '5170.cfg' !"},
      {MessageCode::DuplicatedCommand, 12, "\a\a\a Duplicated Command at line 12 !"},
      {MessageCode::NodeIdMissing, 0, "\a\a\a'NodeID' command must be specified  !"},
      {MessageCode::EepromError, 0, "\a\a\a EEPROM Error !"},
      {MessageCode::FileOperationError, 0, "\a\a\a File operation error !"},
      {MessageCode::NoSetting, 0, "\a\a\a No setting is specified by user!\n A default configuration has been set!"},
      {MessageCode::NoPciSystem, 0, " PCI system is not found !!! \n"},
      {MessageCode::EndIdBoundary, 0,
       " Fail: Current NodeID wrap the EndID's boundary. \n       Please check the EndID.  \n"},
      {MessageCode::ChangeByteArguments, 0,
       " Fail: Please input the offset of EEPROM and the value. \n       EX: nvburn /c xx xx  \n"},
      {MessageCode::CannotOpenMap, 0, " Fail: Can not open file '5170X.map' !"},
      {MessageCode::FileNameMissing, 0, " Fail: Please input file name. Ex: /f xxx.cfg !"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.text, texts::message_text(c.code, c.value)) << "code " << static_cast<int>(c.code);
}

TEST(MessageText, CodeFourteenNamesTheDefaultFileOfEachVariant) {
  const char* names[] = {nullptr,      "5170A.cfg", "5170B.cfg", "5170CB.cfg", "5176.cfg",
                         "5170C.cfg",  "5170CCB.cfg", "5170CP.cfg", "5170CPCB.cfg", "5140.cfg",
                         "5141.cfg"};
  for (int variant = 1; variant <= 10; ++variant)
    EXPECT_EQ(std::string(" Fail: Can not open file '") + names[variant] + "' !",
              texts::message_text(MessageCode::CannotOpenVariantConfig, variant))
        << "variant " << variant;
}

TEST(MessageText, UsageIsTheNineLinesWithoutAFinalLineEnd) {
  const std::string usage = texts::message_text(MessageCode::Usage, kUsageAsked);
  EXPECT_EQ(0u, usage.find("Fatal Error:\nPlease use option: NVBURN /pci   for PCI Lan\n"));
  EXPECT_NE(std::string::npos, usage.find("\n                   NVBURN /#n    Select Multi-NIC\n"));
  const std::string last = "                   NVBURN /c [offset] [value]  Change value in the EEPROM";
  ASSERT_GE(usage.size(), last.size());
  EXPECT_EQ(last, usage.substr(usage.size() - last.size()));
  EXPECT_EQ(8, std::count(usage.begin(), usage.end(), '\n'));
  EXPECT_EQ(usage, texts::message_text(MessageCode::Usage, 0)) << "the same text answers a bad bus answer";
}

TEST(ExitStatus, OnlyAutoLoadAndAskedUsageSucceed) {
  EXPECT_EQ(0, exit_status(MessageCode::AutoLoadComplete, 0));
  EXPECT_EQ(0, exit_status(MessageCode::Usage, kUsageAsked));
  EXPECT_EQ(2, exit_status(MessageCode::Usage, 0));
  for (MessageCode code : {MessageCode::NoCardFound, MessageCode::EepromError, MessageCode::NoSetting,
                           MessageCode::NoPciSystem, MessageCode::DuplicatedCommand, MessageCode::EndIdBoundary,
                           MessageCode::CannotOpenMap, MessageCode::FileNameMissing})
    EXPECT_EQ(2, exit_status(code, 0)) << "code " << static_cast<int>(code);
}

}  // namespace
}  // namespace nvburn
