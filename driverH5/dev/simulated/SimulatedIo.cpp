#include "driverH5/dev/simulated/SimulatedIo.h"

namespace simulation_dev {

namespace {
constexpr auto kRelaxed = std::memory_order_relaxed;
}

SimulatedIo::SimulatedIo() {
  for (auto& mode : toolDigitalOutputModes_) mode.store(1, kRelaxed);
}

int SimulatedIo::setOutput(unsigned entry, bool level) {
  if (entry >= kDigitalEntries) return -1;
  commandedOutputs_[entry].store(level ? 1 : 0, kRelaxed);
  return 0;
}

int SimulatedIo::getActualOutput(unsigned entry) const {
  return entry < kDigitalEntries ? actualOutputs_[entry].load(kRelaxed) : -1;
}

int SimulatedIo::setInput(unsigned entry, bool level) {
  if (entry >= kDigitalEntries) return -1;
  inputs_[entry].store(level ? 1 : 0, kRelaxed);
  return 0;
}

int SimulatedIo::getInput(unsigned entry) const { return entry < kDigitalEntries ? inputs_[entry].load(kRelaxed) : -1; }

uint32_t SimulatedIo::getInputBits() const {
  uint32_t bits = 0;
  for (unsigned i = 0; i < kDigitalEntries; ++i)
    if (inputs_[i].load(kRelaxed) == 1) bits |= 1u << i;
  return bits;
}

uint32_t SimulatedIo::getActualOutputBits() const {
  uint32_t bits = 0;
  for (unsigned i = 0; i < kDigitalEntries; ++i)
    if (actualOutputs_[i].load(kRelaxed) == 1) bits |= 1u << i;
  return bits;
}

void SimulatedIo::setOutputBits(uint32_t bits) {
  for (unsigned i = 0; i < kDigitalEntries; ++i) commandedOutputs_[i].store((bits >> i) & 1u, kRelaxed);
}

void SimulatedIo::loopBackOutputs() {
  for (unsigned i = 0; i < kDigitalEntries; ++i) actualOutputs_[i].store(commandedOutputs_[i].load(kRelaxed), kRelaxed);
}

int SimulatedIo::setAnalogOutput(unsigned port, double value) {
  if (port >= analogOutputs_.size()) return -1;
  analogOutputs_[port].store(static_cast<float>(value), kRelaxed);
  return 0;
}

double SimulatedIo::getAnalogOutput(unsigned port) const {
  if (port >= analogOutputs_.size()) return 0.0;
  const float value = analogOutputs_[port].load(kRelaxed);
  if (outputDomains_[port].load(kRelaxed) != 0) return value * 10.0f;
  return value * 0.016f + 0.004f;
}

// A domain is stored as given; only the port is checked.
int SimulatedIo::setStandardInputDomain(unsigned port, int domain) {
  if (port >= 2) return -1;
  inputDomains_[port].store(domain, kRelaxed);
  return 0;
}

int SimulatedIo::setToolInputDomain(unsigned port, int domain) {
  if (port >= 2) return -1;
  inputDomains_[2 + port].store(domain, kRelaxed);
  return 0;
}

int SimulatedIo::getStandardInputDomain(unsigned port) const {
  return port < 2 ? inputDomains_[port].load(kRelaxed) : 0;
}

int SimulatedIo::getToolInputDomain(unsigned port) const {
  return port < 2 ? inputDomains_[2 + port].load(kRelaxed) : 0;
}

int SimulatedIo::setOutputDomain(unsigned port, int domain) {
  if (port >= outputDomains_.size()) return -1;
  outputDomains_[port].store(domain, kRelaxed);
  return 0;
}

int SimulatedIo::getOutputDomain(unsigned port) const {
  return port < outputDomains_.size() ? outputDomains_[port].load(kRelaxed) : 0;
}

double SimulatedIo::getStandardAnalogInput(unsigned port) const {
  return port < 2 ? analogInputs_[port].load(kRelaxed) : 0.0;
}

double SimulatedIo::getToolAnalogInput(unsigned port) const {
  return port < 2 ? analogInputs_[2 + port].load(kRelaxed) : 0.0;
}

void SimulatedIo::setFlag(int index, int32_t value) { flags_.set(index, value); }

int32_t SimulatedIo::getFlag(int index) const { return flags_.get(index); }

bool SimulatedIo::getEuromapInput(uint8_t bit) const {
  return bit < 32 && ((euromapInputs_.load(kRelaxed) >> bit) & 1u) != 0;
}

bool SimulatedIo::getEuromapOutput(uint8_t bit) const {
  return bit < 32 && ((euromapOutputs_.load(kRelaxed) >> bit) & 1u) != 0;
}

void SimulatedIo::setEuromapOutput(uint8_t bit, bool level) {
  if (bit >= 32) return;
  if (level)
    euromapOutputs_.fetch_or(1u << bit, kRelaxed);
  else
    euromapOutputs_.fetch_and(~(1u << bit), kRelaxed);
}

void SimulatedIo::setToolCommunicationSettings(const dev::ToolCommunicationSettings& settings) {
  baudRate_.store(settings.baudRate, kRelaxed);
  parity_.store(settings.parity, kRelaxed);
  stopBits_.store(settings.stopBits, kRelaxed);
  rxIdleChars_.store(settings.rxIdleChars, kRelaxed);
  txIdleChars_.store(settings.txIdleChars, kRelaxed);
}

dev::ToolCommunicationSettings SimulatedIo::getToolCommunicationSettings() const {
  dev::ToolCommunicationSettings settings;
  settings.baudRate = baudRate_.load(kRelaxed);
  settings.parity = parity_.load(kRelaxed);
  settings.stopBits = stopBits_.load(kRelaxed);
  settings.rxIdleChars = rxIdleChars_.load(kRelaxed);
  settings.txIdleChars = txIdleChars_.load(kRelaxed);
  return settings;
}

void SimulatedIo::setToolDigitalOutputMode(uint8_t output, int mode) {
  dev::conventions::writeToolDigitalOutputMode(output, [&] { toolDigitalOutputModes_[output].store(mode, kRelaxed); });
}

int SimulatedIo::getToolDigitalOutputMode(uint8_t output) const {
  return dev::conventions::readToolDigitalOutputMode(output,
                                                     [&] { return toolDigitalOutputModes_[output].load(kRelaxed); });
}

void SimulatedIo::setIntegerTable(const dev::IntegerTable& table) {
  for (unsigned i = 0; i < table.size(); ++i) integerTable_[i].store(table[i], kRelaxed);
}

int32_t SimulatedIo::getIntegerTableEntry(unsigned index) const {
  return index < integerTable_.size() ? integerTable_[index].load(kRelaxed) : 0;
}

}  // namespace simulation_dev
