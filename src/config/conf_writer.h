// Writes configuration archives ("ELY") in the layout the patcher reads: the
// 18-byte header, the members back to back from offset 18, the member table
// last; the members and the table each one zlib stream at the default level.
//
// The writer keeps its own copy of every member until it is destroyed; the
// stream given to WriteTo stays the caller's. Not safe for concurrent use.
#pragma once

#include <string>
#include <vector>

#include "platform/result.h"
#include "platform/stream.h"

namespace vask {

class ConfArchiveWriter {
 public:
  // Appends a member; members keep the order they were added in. "\" in
  // `name` becomes "/", the only separator the reader looks members up by.
  // Adding a name twice stores it twice: the reader serves the later one.
  void Add(const std::string& name, std::string bytes);

  size_t size() const { return members_.size(); }

  // Replaces the content of `out` with the archive. Fails on a name longer
  // than 255 bytes, an archive past 4 GiB, or a stream that refuses bytes.
  Status WriteTo(Stream& out) const;

 private:
  struct Member {
    std::string name;
    std::string bytes;
  };
  std::vector<Member> members_;
};

}  // namespace vask
