// Lines out of a stream of bytes that arrive in blocks of any size, as a
// child's standard output does through a pipe.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <string>

namespace platform {

class LineReader {
 public:
  // Reads up to `size` bytes into `into`: their count, 0 at the end of the
  // stream or on an error.
  using Read = std::function<std::size_t(char* into, std::size_t size)>;

  explicit LineReader(Read read) : m_read(std::move(read)) {}

  // The next line without its "\n" or "\r\n"; a last line without an end
  // counts too. A line longer than `maxBytes` is cut there and the rest of
  // it dropped. False at the end of the stream.
  bool Next(std::string& line, std::size_t maxBytes) {
    line.clear();
    bool started = false;
    bool cut = false;
    for (;;) {
      if (m_begin == m_end && !Fill()) return started;
      started = true;
      const char* from = m_block.data() + m_begin;
      const char* to = m_block.data() + m_end;
      const char* newline = std::find(from, to, '\n');
      const auto length = static_cast<std::size_t>(newline - from);
      const std::size_t room = maxBytes - line.size();
      cut = cut || length > room;
      line.append(from, std::min(length, room));
      m_begin += length;
      if (newline == to) continue;
      ++m_begin;
      // A '\r' cut off with the rest was never kept.
      if (!cut && !line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
  }

 private:
  bool Fill() {
    m_begin = 0;
    m_end = m_ended ? 0 : m_read(m_block.data(), m_block.size());
    m_ended = m_end == 0;
    return !m_ended;
  }

  Read m_read;
  std::array<char, 4096> m_block{};
  std::size_t m_begin = 0;
  std::size_t m_end = 0;
  bool m_ended = false;
};

}  // namespace platform
