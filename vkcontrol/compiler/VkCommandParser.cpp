#include "vkcontrol/compiler/VkCommandParser.h"

#include <string>
#include <utility>

#include "exceptions/ScriptExceptions.h"

namespace compiler {

namespace {
[[noreturn]] void throwSyntax(const char* explanation) {
  throw compile_exception::syntaxErrorException(0, 0, explanation);
}
}  // namespace

void throwNotAControlCommand() { throwSyntax("Not a known Control Command."); }

// ---- Top rule -----------------------------------------------------------------

std::unique_ptr<VkTreeNode> VkCommandParser::parseCommand() {
  using namespace command_rule;
  auto root = openNode(0, false);
  if (!currentIs(token::Identifier)) throwNotAControlCommand();
  const std::string word = current_->text();
  std::unique_ptr<VkTreeNode> command;
  if (word == "set") {
    command = setCommand();
  } else if (word == "dh") {
    command = dhCommand();
  } else if (word == "reply") {
    command = replyCommand();
  } else if (word == "breakpoint") {
    command = breakpointCommand();
  } else if (word == "step") {
    command = words(Step, 1);
  } else if (word == "run") {
    command = words(Run, 2);
  } else if (word == "pause") {
    command = words(Pause, 2);
  } else if (word == "stop") {
    command = words(Stop, 2);
  } else if (word == "resume") {
    command = words(Resume, 2);
  } else if (word == "power") {
    command = power();
  } else if (word == "save") {
    command = words(Save, 3);
  } else if (word == "zero") {
    command = wordsThen(Zero, 2, &VkCommandParser::integerArg);
  } else if (word == "quit") {
    command = words(Quit, 1);
  } else if (word == "dovetail") {
    command = wordsThen(Dovetail, 2, &VkCommandParser::integerArg);
  } else if (word == "confirm") {
    command = words(Confirm, 4);
  } else if (word == "restart") {
    command = words(Restart, 2);
  } else if (word == "upload") {
    parseUpload(*root);
    return root;
  } else if (word == "verify") {
    command = wordsThen(Verify, 3, &VkCommandParser::restArg);
  } else if (word == "laf") {
    command = laf();
  } else if (word == "get" && nextTextIs("motor") && afterNextTextIs("constants")) {
    command = wordsThen(GetMotorConstants, 3, &VkCommandParser::restArg);
  } else if (word == "reset") {
    command = resetTpUsb();
  } else if (word == "clear" && nextTextIs("failed") && afterNextTextIs("brake")) {
    command = wordsThen(ClearFailedBrake, 3, &VkCommandParser::restArg);
  } else if (word == "delete" && nextTextIs("bootloader") && afterNextTextIs("certificate")) {
    command = bootloaderCertificate(DeleteBootloaderCertificate);
  } else {
    throwNotAControlCommand();
  }
  root->addChild(std::move(command));
  return root;
}

std::unique_ptr<VkTreeNode> VkCommandParser::setCommand() {
  using namespace command_rule;
  using P = VkCommandParser;
  if (nextTextIs("real")) return words(SetReal, 2);
  if (nextTextIs("sim")) return words(SetSim, 2);
  if (nextTextIs("speed")) return wordsThen(SetSpeed, 2, &P::realArg);
  if (nextTextIs("speed_limit")) return wordsThen(SetSpeedLimit, 2, &P::realArg);
  if (nextTextIs("robotmode")) return robotmode();
  if (nextTextIs("all")) return words(SetAll, 5);
  if (nextTextIs("teach")) return teach();
  if (nextTextIs("freedrive")) return wordsThen(SetFreedrive, 3, &P::booleanArg);
  if (nextTextIs("unlock")) return words(SetUnlock, 3);
  if (nextTextIs("operational")) return operational();
  if (nextTextIs("firmwarepath")) return wordsThen(SetFirmwarepath, 2, &P::restArg);
  if (nextTextIs("bootloader") && afterNextTextIs("certificate")) return bootloaderCertificate(SetBootloaderCertificate);
  if (nextTextIs("robotarm") && afterNextTextIs("serial")) return wordsThen(SetRobotarmSerial, 3, &P::restArg);
  throwNotAControlCommand();
}

std::unique_ptr<VkTreeNode> VkCommandParser::dhCommand() {
  using namespace command_rule;
  using P = VkCommandParser;
  if (nextTextIs("load")) return words(DhLoad, 2);
  if (nextTextIs("save")) return words(DhSave, 2);
  if (nextTextIs("set")) {
    if (afterNextTextIs("status")) return wordsThen(DhSetStatus, 3, &P::integerArg);
    if (afterNextTextIs("checksum")) return wordsThen(DhSetChecksum, 3, &P::integerArg, &P::integerArg);
    if (afterNextTextIs("value")) return wordsThen(DhSetValue, 3, &P::integerArg, &P::realArg);
  } else if (nextTextIs("offset")) {
    return wordsThen(DhOffset, 2, &P::integerArg, &P::realArg);
  }
  throwNotAControlCommand();
}

std::unique_ptr<VkTreeNode> VkCommandParser::replyCommand() {
  using namespace command_rule;
  using P = VkCommandParser;
  if (nextTextIs("integer")) return wordsThen(ReplyInteger, 2, &P::integerArg, &P::integerArg);
  if (nextTextIs("boolean")) return wordsThen(ReplyBoolean, 2, &P::integerArg, &P::booleanArg);
  if (nextTextIs("float")) return wordsThen(ReplyFloat, 2, &P::integerArg, &P::realArg);
  if (nextTextIs("string")) return replyString();
  if (nextTextIs("pose")) return replyVector(ReplyPose);
  if (nextTextIs("jointvector")) return replyVector(ReplyJointvector);
  if (nextTextIs("popup")) return wordsThen(ReplyPopup, 2, &P::integerArg);
  throwNotAControlCommand();
}

std::unique_ptr<VkTreeNode> VkCommandParser::breakpointCommand() {
  using namespace command_rule;
  using P = VkCommandParser;
  if (nextTextIs("add")) return wordsThen(BreakpointAdd, 2, &P::integerArg, &P::stringArg);
  if (nextTextIs("remove")) return wordsThen(BreakpointRemove, 2, &P::integerArg, &P::stringArg);
  if (nextTextIs("clear")) return words(BreakpointClear, 2);
  throwNotAControlCommand();
}

void VkCommandParser::parseUpload(VkTreeNode& root) {
  if (nextTextIs("ft") && afterNext_) {
    if (afterNextTextIs("calibration")) {
      root.addChild(wordsThen(command_rule::UploadFtCalibration, 3, &VkCommandParser::restArg));
      return;
    }
    if (afterNextTextIs("compensation")) {
      root.addChild(wordsThen(command_rule::UploadFtCompensation, 3, &VkCommandParser::restArg));
      return;
    }
  }
  throwNotAControlCommand();
}

// ---- Building blocks ----------------------------------------------------------------

void VkCommandParser::consume(int count) {
  for (int i = 0; i < count; ++i) expect(token::Identifier);
}

std::unique_ptr<VkTreeNode> VkCommandParser::words(std::uint32_t ruleId, int count) {
  auto command = open(ruleId);
  consume(count);
  return command;
}

std::unique_ptr<VkTreeNode> VkCommandParser::wordsThen(std::uint32_t ruleId, int count,
                                                       void (VkCommandParser::*arg1)(VkTreeNode&),
                                                       void (VkCommandParser::*arg2)(VkTreeNode&)) {
  auto command = words(ruleId, count);
  (this->*arg1)(*command);
  if (arg2) (this->*arg2)(*command);
  return command;
}

void VkCommandParser::mergeSign() {
  if (!currentIs(token::Minus) && !currentIs(token::Plus)) return;
  std::string text = currentIs(token::Minus) ? "-" : "+";
  if (next_) text += next_->text();
  expect(current_->getType());
  if (current_) current_->setText(std::move(text));
}

void VkCommandParser::integerArg(VkTreeNode& command) {
  mergeSign();
  auto arg = openNode(command.ruleId(), true);
  expect(token::Integer);
  command.addChild(std::move(arg));
}

void VkCommandParser::realArg(VkTreeNode& command) {
  mergeSign();
  auto arg = openNode(command.ruleId(), true);
  expect(token::Real);
  command.addChild(std::move(arg));
}

void VkCommandParser::booleanArg(VkTreeNode& command) {
  if (!currentTextIs("True") && !currentTextIs("False")) syntaxError();
  auto arg = openNode(command.ruleId(), true);
  expect(current_->getType());
  command.addChild(std::move(arg));
}

void VkCommandParser::stringArg(VkTreeNode& command) {
  auto arg = openNode(command.ruleId(), true);
  expect(token::Str);
  command.addChild(std::move(arg));
}

void VkCommandParser::wordArg(VkTreeNode& command) { command.addChild(openNode(command.ruleId(), true)); }

std::unique_ptr<VkTreeNode> VkCommandParser::restOfLine(std::uint32_t ruleId) {
  if (!current_) return nullptr;
  const ScriptPosition at = currentPosition();
  lexer_.seek(current_->getPosition());
  const std::unique_ptr<Token> raw = lexer_.readRestOfLine();
  TreeNodeData data;
  data.ruleId = ruleId > rule::NoRule ? rule::NoRule : ruleId;
  data.line = at.line;
  data.column = at.column;
  data.text = raw->text();
  return std::make_unique<VkTreeNode>(std::move(data));
}

void VkCommandParser::restArg(VkTreeNode& command) {
  if (auto rest = restOfLine(command.ruleId())) {
    command.addChild(std::move(rest));
  } else {
    command.setRuleId(rule::NoRule);
  }
}

// ---- Commands with checks of their own ------------------------------------------------

std::unique_ptr<VkTreeNode> VkCommandParser::robotmode() {
  auto command = words(command_rule::SetRobotmode, 2);
  if (!currentTextIs("run")) syntaxError();
  wordArg(*command);
  return command;
}

std::unique_ptr<VkTreeNode> VkCommandParser::teach() {
  auto command = words(command_rule::SetTeach, 3);
  if (!currentTextIs("enabled")) syntaxError();
  expect(token::Identifier);
  booleanArg(*command);
  return command;
}

std::unique_ptr<VkTreeNode> VkCommandParser::operational() {
  auto command = words(command_rule::SetOperational, 3);
  if (!currentIs(token::Identifier) ||
      !(currentTextIs("running") || currentTextIs("programming") || currentTextIs("disabled"))) {
    syntaxError();
  }
  wordArg(*command);
  expect(token::Identifier);
  return command;
}

std::unique_ptr<VkTreeNode> VkCommandParser::replyString() {
  auto command = words(command_rule::ReplyString, 2);
  integerArg(*command);
  if (currentIs(token::Str)) {
    stringArg(*command);
  } else {
    if (!current_) syntaxError();
    restArg(*command);
  }
  return command;
}

std::unique_ptr<VkTreeNode> VkCommandParser::replyVector(std::uint32_t ruleId) {
  auto command = words(ruleId, 2);
  integerArg(*command);
  for (int i = 0; i < 6; ++i) realArg(*command);
  return command;
}

std::unique_ptr<VkTreeNode> VkCommandParser::power() {
  auto command = words(command_rule::Power, 1);
  if (!currentIs(token::Identifier)) syntaxError();
  if (currentTextIs("on")) {
    wordArg(*command);
    return command;
  }
  if (currentTextIs("off")) {
    if (!next_) {
      wordArg(*command);
      return command;
    }
    if (is(next_, token::Identifier) && is(afterNext_, token::Identifier) && nextTextIs("brake") &&
        afterNextTextIs("failure")) {
      wordArg(*command);
      expect(token::Identifier);
      wordArg(*command);
      expect(token::Identifier);
      wordArg(*command);
      return command;
    }
  }
  syntaxError();
}

std::unique_ptr<VkTreeNode> VkCommandParser::laf() {
  auto command = words(command_rule::Laf, 1);
  if (!current_) syntaxError();
  if (currentTextIs("disable")) {
    wordArg(*command);
    expect(token::Identifier);
    return command;
  }
  bool enabled = false;
  if (currentTextIs("enable")) {
    wordArg(*command);
    expect(token::Identifier);
    // The six axis flags: plain integers, no sign.
    for (int i = 0; i < 6; ++i) {
      auto flag = openNode(command->ruleId(), true);
      expect(token::Integer);
      command->addChild(std::move(flag));
    }
    enabled = true;
  }
  if (!current_) syntaxError();
  if (currentTextIs("tcp")) {
    wordArg(*command);
    expect(token::Identifier);
    return command;
  }
  for (int i = 0; i < 6; ++i) realArg(*command);
  if (!enabled) syntaxError();
  return command;
}

std::unique_ptr<VkTreeNode> VkCommandParser::resetTpUsb() {
  // The whole line must be these two words.
  if (!nextTextIs("tp_usb") || afterNext_) syntaxError();
  return open(command_rule::ResetTpUsb);
}

std::unique_ptr<VkTreeNode> VkCommandParser::bootloaderCertificate(std::uint32_t ruleId) {
  constexpr std::uint32_t RawTextRule = command_rule::DeleteBootloaderCertificate;
  auto command = words(ruleId, 3);
  // Node number and file name, to the end of the line.
  if (auto rest = restOfLine(RawTextRule)) {
    command->addChild(std::move(rest));
  } else {
    command->setRuleId(rule::NoRule);
  }
  if (!currentIs(token::Integer) && !currentIs(token::HexInteger)) throwSyntax("No node provided");
  if (ruleId == command_rule::DeleteBootloaderCertificate) return command;
  expect(current_->getType());
  // The file name alone.
  if (auto rest = restOfLine(RawTextRule)) {
    command->addChild(std::move(rest));
  } else {
    command->setRuleId(rule::NoRule);
  }
  if (!current_) throwSyntax("No file provided");
  expect(current_->getType());
  return command;
}

}  // namespace compiler
