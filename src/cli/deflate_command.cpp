// binrepack deflate: compresses a file (or standard input) into raw deflate data.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "cli/codec_io.h"
#include "cli/command.h"
#include "deflate/codec.h"
#include "io/stream.h"

namespace binrepack::cli {
namespace {

struct DeflateOptions {
  std::string in;
  std::string out;
  bool deflate64 = false;
  bool adler32 = false;
  std::string preset;
  std::string blocks;
  bool verbose = false;
};

bool AnyCodecOption(const DeflateOptions& o) {
  return o.deflate64 || o.adler32 || !o.preset.empty() || !o.blocks.empty();
}

void RunDeflate(const DeflateOptions& o) {
  RefuseSameFile(o.in, o.out);
  // Stored blocks re-read the source, so one that cannot seek is read into memory first.
  std::unique_ptr<Stream> source = OpenCodecSource(o.in);
  DeflateHelper helper;
  if (!o.preset.empty()) helper.SetPKZipOption(o.preset[0]);
  if (!o.blocks.empty()) {
    const int32_t kinds = o.blocks == "stored"    ? kOptStored
                          : o.blocks == "static"  ? kOptStatic
                          : o.blocks == "dynamic" ? kOptDynamic
                                                  : kOptStored | kOptStatic | kOptDynamic;
    helper.SetOptions((helper.Options() & ~(kOptStored | kOptStatic | kOptDynamic)) | kinds);
  }
  if (o.adler32) helper.SetOptions(helper.Options() | kOptAdler32);
  if (o.deflate64) {
    helper.SetOptions(helper.Options() | kOptDeflate64);
    helper.SetWindowSize(65536);
  }

  uint32_t checksum = 0;
  const bool to_stdout = o.out == "-";
  std::unique_ptr<Stream> dest;
  if (to_stdout) {
    dest = std::make_unique<MemoryStream>();
  } else {
    dest = std::make_unique<FileStream>(o.out, FileMode::kCreate);
  }
  try {
    if (AnyCodecOption(o) || o.verbose) {
      checksum = Deflate(*source, *dest, &helper);
    } else {
      checksum = DeflateDefault(*source, *dest);
    }
  } catch (...) {
    if (!to_stdout) {
      dest.reset();
      std::error_code ignored;
      std::filesystem::remove(o.out, ignored);
    }
    throw;
  }
  if (to_stdout) {
    auto* memory = static_cast<MemoryStream*>(dest.get());
    if (std::fwrite(memory->Data(), 1, static_cast<size_t>(memory->Size()), stdout) !=
            static_cast<size_t>(memory->Size()) ||
        std::fflush(stdout) != 0) {
      throw StreamWriteError();
    }
  }
  if (o.verbose) {
    PrintCodecSummary(checksum, (helper.Options() & kOptAdler32) != 0, helper.NormalSize(),
                      helper.CompressedSize());
  }
}

const CommandRegistrar kDeflate(60, [](CLI::App& app) {
  auto options = std::make_shared<DeflateOptions>();
  auto* command = app.add_subcommand("deflate", "Compress IN into raw deflate data in OUT");
  command->footer(
      "IN and OUT may be '-' for standard input and output; a source that cannot be positioned\n"
      "(a pipe) is read into memory first. With no options the output is exactly what pack\n"
      "writes for a compressed entry. Presets: 0 stored blocks only; 2 the default tuning;\n"
      "f fast; n normal; s fastest; x strongest. IN and OUT must not name the same file.");
  command->add_option("IN", options->in, "Source file, or - for standard input")->required();
  command->add_option("OUT", options->out, "Destination file, or - for standard output")
      ->required();
  command->add_flag("--deflate64", options->deflate64,
                    "Write Deflate64 data (64 KiB window, long matches)");
  command->add_flag("--adler32", options->adler32,
                    "Report the Adler-32 of the source instead of its CRC-32");
  command
      ->add_option("--preset", options->preset,
                   "Tuning preset: 0 (stored), 2, f (fast), n, s (speed), x (max)")
      ->check(CLI::IsMember({"0", "2", "f", "n", "s", "x"}, CLI::ignore_case));
  command->add_option("--blocks", options->blocks, "Block kinds allowed")
      ->check(CLI::IsMember({"stored", "static", "dynamic", "all"}));
  command->add_flag("-v,--verbose", options->verbose,
                    "Print the checksum and the sizes on standard error");
  command->callback([options] { RunDeflate(*options); });
});

}  // namespace
}  // namespace binrepack::cli
