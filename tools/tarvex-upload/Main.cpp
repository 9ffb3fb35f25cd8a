// tarvex-upload FILE...: see UploadTool.h and --help.
#include <iostream>
#include <string>
#include <vector>

#include "platform/Terminal.h"
#include "tools/tarvex-upload/UploadTool.h"

// The program's own name in argv[0] is skipped, so args holds the user's words alone; what
// RunTarvexUpload returns becomes the exit status.
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  TarvexTool::SToolStreams streams;
  streams.pOut = &std::cout;
  streams.pErr = &std::cerr;
  streams.bOutIsTerminal = Platform::IsTerminal(Platform::StandardStream::Output);
  return TarvexTool::RunTarvexUpload(args, streams);
}
