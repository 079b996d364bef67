// eip-adapter NAME SIZE primary|secondary
// Attaches to the segment NAME of SIZE data bytes as the given side, says
// "ready" (or "error <text>" and ends with 1), then runs one command per
// line of its standard input (see StandInAdapter.h) until "quit" or the end
// of the input.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "platform/eip_adapter/AdapterArguments.h"
#include "platform/eip_adapter/StandInAdapter.h"

int main(int argc, char** argv) {
  const std::optional<eipadapter::AdapterArguments> arguments = eipadapter::parseArguments(argc, argv);
  if (!arguments) {
    std::cerr << "usage: eip-adapter NAME SIZE primary|secondary\n";
    return 2;
  }
  std::unique_ptr<eipadapter::StandInAdapter> adapter;
  try {
    adapter = std::make_unique<eipadapter::StandInAdapter>(arguments->segmentName, arguments->dataSize,
                                                            arguments->primary);
  } catch (const std::exception& e) {
    std::cout << "error " << e.what() << std::endl;
    return 1;
  }
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    bool quit = false;
    std::cout << adapter->execute(line, quit) << std::endl;
    if (quit) break;
  }
  return 0;
}
