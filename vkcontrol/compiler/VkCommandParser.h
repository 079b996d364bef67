#pragma once
// The parser of control-command lines ("run program", "set speed 0.5",
// "reply pose 3 0.1 0.2 0.3 0 0 -1.57", ...).
//
// Keywords are off, so every word is an Identifier. The top rule picks the
// command by comparing the texts of the first one to three words with fixed
// words; the command's rule then reads its arguments. The tree is a root
// (rule 0) with one command node (the command's rule id, 1 to 50), whose
// children are the argument nodes (the same rule id, the token's text). A
// command that takes the rest of its line gets rule id 1000 when the line
// ends after its words. Words after a complete command are not examined,
// though the look-ahead still lexes up to two of them.
//
// A line that names no command raises compile_exception::syntaxErrorException
// "Not a known Control Command." at 0:0; a malformed command the syntax error
// on the line.

#include <cstdint>
#include <memory>

#include "vkcontrol/compiler/VkParser.h"

namespace compiler {

// The rule ids of the command nodes. X(name, id)
#define VK_CONTROL_COMMAND_RULES(X)                                                            \
  X(SetReal, 1) X(SetSim, 2) X(SetSpeed, 3) X(SetSpeedLimit, 4) X(SetRobotmode, 5) X(Run, 6)   \
  X(Stop, 7) X(Pause, 8) X(Resume, 9) X(Power, 10) X(DhLoad, 11) X(DhSave, 12)                 \
  X(DhSetStatus, 13) X(DhSetChecksum, 14) X(DhSetValue, 15) X(DhOffset, 16) X(Save, 17)        \
  X(SetAll, 18) X(Zero, 19) X(Quit, 21) X(ReplyInteger, 22) X(ReplyBoolean, 23)                \
  X(ReplyFloat, 24) X(ReplyString, 25) X(ReplyPose, 26) X(ReplyJointvector, 27)                \
  X(ReplyPopup, 28) X(SetTeach, 29) X(SetFreedrive, 30) X(SetUnlock, 31) X(Dovetail, 32)       \
  X(Confirm, 33) X(Restart, 34) X(SetOperational, 35) X(UploadFtCalibration, 36) X(Verify, 37) \
  X(BreakpointAdd, 38) X(BreakpointRemove, 39) X(BreakpointClear, 40) X(Step, 41) X(Laf, 42)   \
  X(SetFirmwarepath, 43) X(UploadFtCompensation, 44) X(GetMotorConstants, 45)                  \
  X(SetRobotarmSerial, 46) X(ResetTpUsb, 47) X(ClearFailedBrake, 48)                           \
  X(DeleteBootloaderCertificate, 49) X(SetBootloaderCertificate, 50)

namespace command_rule {
#define VK_COMMAND_RULE_ENUM(name, id) name = id,
enum Id : std::uint32_t { VK_CONTROL_COMMAND_RULES(VK_COMMAND_RULE_ENUM) };
#undef VK_COMMAND_RULE_ENUM
}  // namespace command_rule

class VkCommandParser : public VkParser {
 public:
  // Turns the lexer's keywords off and reads the first three tokens; an
  // empty line raises "Line is empty".
  explicit VkCommandParser(ILexer& lexer) : VkParser(lexer, true) {}
  ~VkCommandParser() override = default;

  // The whole line; called once per parser.
  std::unique_ptr<VkTreeNode> parseCommand();

 private:
  // Folds a leading "+" or "-" into the text of the token after it.
  void mergeSign();
  // The rest of the line from the current token on (without the blanks in
  // front of it and without the line feed) as a node of the rule, or null
  // without a current token. The window is left as it is.
  std::unique_ptr<VkTreeNode> restOfLine(std::uint32_t ruleId);
  void parseUpload(VkTreeNode& root);

  // The command node at the current token.
  std::unique_ptr<VkTreeNode> open(std::uint32_t ruleId) { return openNode(ruleId, false); }
  void consume(int words);
  // Argument nodes; each is added to the command node.
  void integerArg(VkTreeNode& command);
  void realArg(VkTreeNode& command);
  void booleanArg(VkTreeNode& command);
  void stringArg(VkTreeNode& command);
  // Adds the rest of the line, or sets the command's rule id to 1000.
  void restArg(VkTreeNode& command);
  // An argument node with the current token's text, not consumed.
  void wordArg(VkTreeNode& command);

  // Commands that read only words, then the listed arguments.
  std::unique_ptr<VkTreeNode> words(std::uint32_t ruleId, int count);
  std::unique_ptr<VkTreeNode> wordsThen(std::uint32_t ruleId, int count, void (VkCommandParser::*arg1)(VkTreeNode&),
                                        void (VkCommandParser::*arg2)(VkTreeNode&) = nullptr);
  std::unique_ptr<VkTreeNode> setCommand();
  std::unique_ptr<VkTreeNode> dhCommand();
  std::unique_ptr<VkTreeNode> replyCommand();
  std::unique_ptr<VkTreeNode> breakpointCommand();
  std::unique_ptr<VkTreeNode> robotmode();
  std::unique_ptr<VkTreeNode> teach();
  std::unique_ptr<VkTreeNode> operational();
  std::unique_ptr<VkTreeNode> replyString();
  std::unique_ptr<VkTreeNode> replyVector(std::uint32_t ruleId);
  std::unique_ptr<VkTreeNode> power();
  std::unique_ptr<VkTreeNode> laf();
  std::unique_ptr<VkTreeNode> resetTpUsb();
  std::unique_ptr<VkTreeNode> bootloaderCertificate(std::uint32_t ruleId);

  bool currentTextIs(const char* word) const { return current_ && current_->text() == word; }
  bool nextTextIs(const char* word) const { return next_ && next_->text() == word; }
  bool afterNextTextIs(const char* word) const { return afterNext_ && afterNext_->text() == word; }
};

// Raises "Not a known Control Command.".
[[noreturn]] void throwNotAControlCommand();

}  // namespace compiler
