// The media framework's 8-bit string of this machine's platform layer: the little the plug-ins
// need to hand role names back to the framework (construction from a C string or a bounded
// buffer, the text, its length, comparison).
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

namespace android {

class String8 {
  public:
    String8() = default;
    explicit String8(const char *text) : text_(text != nullptr ? text : "") {}
    String8(const char *text, size_t length)
        : text_(text != nullptr ? text : "", text != nullptr ? length : 0) {}

    const char *string() const { return text_.c_str(); }
    size_t length() const { return text_.size(); }
    bool isEmpty() const { return text_.empty(); }

    bool operator==(const String8 &other) const { return text_ == other.text_; }
    bool operator==(const char *other) const { return other != nullptr && text_ == other; }

  private:
    std::string text_;
};

}  // namespace android
