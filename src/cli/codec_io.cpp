#include "cli/codec_io.h"

#include <cstdio>
#include <filesystem>
#include <iostream>

#include "io/error.h"
#include "io/utf8_path.h"

namespace binrepack::cli {

namespace {

std::unique_ptr<MemoryStream> ReadToEnd(Stream* stream, std::FILE* file) {
  auto memory = std::make_unique<MemoryStream>();
  uint8_t buffer[1 << 16];
  for (;;) {
    int64_t n;
    if (stream) {
      n = stream->Read(buffer, sizeof buffer);
    } else {
      n = static_cast<int64_t>(std::fread(buffer, 1, sizeof buffer, file));
      if (n == 0 && std::ferror(file)) throw StreamReadError();
    }
    if (n <= 0) break;
    memory->WriteExact(buffer, n);
  }
  memory->SetPosition(0);
  return memory;
}

}  // namespace

std::unique_ptr<Stream> OpenCodecSource(const std::string& name) {
  if (name == "-") return ReadToEnd(nullptr, stdin);
  auto file = std::make_unique<FileStream>(name, FileMode::kOpenReadShared);
  std::error_code ec;
  if (std::filesystem::is_regular_file(PathFromUtf8(name), ec)) return file;
  return ReadToEnd(file.get(), nullptr);
}

void RefuseSameFile(const std::string& in, const std::string& out) {
  if (in == "-" || out == "-") return;
  std::error_code ec;
  if (std::filesystem::equivalent(PathFromUtf8(in), PathFromUtf8(out), ec)) {
    throw Error("IN and OUT are the same file: " + out);
  }
}

void PrintCodecSummary(uint32_t checksum, bool adler32, int64_t bytes_in, int64_t bytes_out) {
  char line[160];
  std::snprintf(line, sizeof line, "%s 0x%08X, %lld bytes in, %lld bytes out",
                adler32 ? "adler32" : "crc32", checksum, static_cast<long long>(bytes_in),
                static_cast<long long>(bytes_out));
  std::cerr << line << "\n";
}

}  // namespace binrepack::cli
