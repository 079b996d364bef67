#pragma once
// guicomm::IHmcExecutor: the hmc front end as the line receiver uses it. An
// "hmc" line of a primary or secondary client is handed over whole; when it
// is an hmc command, the executor runs it and fills the reply package, which
// the receiver sends to that client unchanged. Header-only; the hmc
// commands implement it.

#include <cstdint>
#include <string>
#include <vector>

namespace guicomm {

class IHmcExecutor {
 public:
  virtual ~IHmcExecutor() = default;
  // False when the line is no hmc command (the line then goes on to the
  // control-command and statement steps). May throw.
  virtual bool execute(const std::string& line, std::vector<uint8_t>& reply) = 0;
};

}  // namespace guicomm
