// The lock file as arbitrary bytes: the pid that -closeRunning would signal. The reader must
// not crash or leak, and a pid it gives must be the number the file begins with (after blanks,
// a '+' and leading zeros), greater than 1 and a pid the system can have; a file that begins
// with such a number must give it.
#include <stdlib.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "platform/instance_guard.h"

using namespace quorvane;

namespace {

const std::string& LockPath() {
    static const fuzz::ScratchFolder folder("lock");
    static const std::string path = folder / "quorvane.lock";
    return path;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The digits of the number the text begins with, without leading zeros ("0" for zero); empty
// when it begins with no number, and "-" before them for a negative one.
std::string LeadingNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const std::size_t first = i;
    while (i < text.size() && IsDigit(text[i])) ++i;
    if (i == first) return {};
    std::string_view digits = text.substr(first, i - first);
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    return (negative && digits != "0" ? "-" : "") + std::string(digits);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = LockPath();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    fuzz::WriteInput(path, bytes);

    const std::optional<pid_t> pid = platform::InstanceGuard::ReadOwnerPid(path);
    const std::string number = LeadingNumber(bytes);
    const std::string largest = std::to_string(std::numeric_limits<pid_t>::max());
    // A pid the system can have: 2 up to the largest pid_t, compared as decimal text.
    const bool possible = !number.empty() && number[0] != '-' && number != "0" && number != "1" &&
                          (number.size() < largest.size() || (number.size() == largest.size() && number <= largest));
    if (pid.has_value() != possible) ::abort();
    if (pid && std::to_string(*pid) != number) ::abort();
    return 0;
}
