#ifndef QUENCH_SPLIT_PART_FILE_HPP
#define QUENCH_SPLIT_PART_FILE_HPP

// A part's rows go to NAME.partial, locked against a second process computing the same part,
// and reach NAME only once the last row is on disk: a part under its own name is complete.

#include <string>

namespace split {

class PartFile {
 public:
  // Creates or takes over NAME.partial; throws when another process holds it.
  explicit PartFile(const std::string& name);
  // A part that was not committed is no part: its partial file is removed while it is ours.
  ~PartFile();
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  // Throws std::runtime_error when the bytes cannot be written.
  void write(const std::string& bytes);
  // Synced, then renamed to NAME.
  void commit();

 private:
  std::string name_, partial_;
  int fd_ = -1;
};

// The whole of a regular file, or false when there is none by that name.
bool read_whole_file(const std::string& name, std::string& bytes);

}  // namespace split

#endif
