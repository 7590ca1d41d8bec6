// Encrypted files that the cloud brings in damaged (cut short, bits flipped) are reported one by
// one and never replace a working file; the rest of the share goes on as usual.
#include <functional>
#include <iostream>

#include "fault_support.h"
#include "platform/file_system.h"

namespace quorvane::faults {
namespace {

using e2e::ProcessResult;
using e2e::Show;
using testing::ReadFile;
using testing::WriteFile;

// A plain size that leaves 29 bytes of padding in the last 32-byte unit: 100,088 bytes encrypted
// (a 24-byte header, a 32-byte marker, a 100,032-byte body).
constexpr std::size_t kPlainSize = 100'003;
constexpr std::size_t kEncryptedSize = 56 + 100'032;

struct Damage {
    std::string name;
    std::function<void(std::string&)> apply;
};

Damage CutTo(std::string name, std::size_t length) {
    return {std::move(name), [length](std::string& bytes) { bytes.resize(length); }};
}

Damage Flip(std::string name, std::size_t offset, unsigned char bits) {
    return {std::move(name),
            [offset, bits](std::string& bytes) { bytes[offset] = static_cast<char>(bytes[offset] ^ bits); }};
}

// The damage a reader of this format can tell. A bit flipped inside the body cannot be told (the
// format carries no checksum: the two 16-byte blocks around it decrypt to other bytes), nor can
// a file cut to nothing (an empty encrypted file is an empty plain file).
std::vector<Damage> Damages() {
    return {
        CutTo("cut to 1 byte", 1),
        CutTo("cut to the header", 24),
        CutTo("cut inside the marker", 40),
        CutTo("cut to header and marker", 56),
        CutTo("cut to one byte of body", 57),
        CutTo("cut to one block of body", 88),
        CutTo("cut in the middle", kEncryptedSize / 2),
        CutTo("cut inside the last content block", kEncryptedSize - 17),
        CutTo("cut by one byte", kEncryptedSize - 1),
        Flip("flipped header size", 0, 0x01),
        Flip("flipped version", 4, 0x02),
        Flip("flipped algorithm", 8, 0x01),
        Flip("flipped size, larger", 13, 0x10),
        Flip("flipped size, one byte smaller", 12, 0x01),
        Flip("flipped high size", 16, 0x01),
        Flip("flipped marker", 30, 0x80),
        Flip("flipped last block", kEncryptedSize - 5, 0x04),
    };
}

using DamagedExchangeTest = e2e::TwoComputers;

TEST_F(DamagedExchangeTest, EachDamagedFileIsListedAndNoWorkingFileIsTouched) {
    const auto damages = Damages();
    const auto victim = [](std::size_t i) { return "damaged/" + std::to_string(i) + ".bin"; };
    for (std::size_t i = 0; i < damages.size(); ++i) WriteFile(A.W(victim(i)), e2e::MakeContent(victim(i), kPlainSize));
    WriteFile(A.W("keep/same.txt"), "stays as it is");
    WriteFile(A.W("keep/changed.txt"), "first version");
    ShareAndJoin("pw");
    if (HasFatalFailure()) return;

    // The same cloud run brings a good change and the damaged files.
    WriteFile(A.W("keep/changed.txt"), "second version");
    WriteFile(A.W("keep/new.txt"), "new on A");
    ASSERT_TRUE(SyncClean(A));
    ASSERT_TRUE(CloudSync());
    for (std::size_t i = 0; i < damages.size(); ++i) {
        const std::string path = B.E(victim(i) + ".encrypted");
        std::string bytes = ReadFile(path);
        ASSERT_EQ(bytes.size(), kEncryptedSize);
        damages[i].apply(bytes);
        WriteFile(path, bytes);  // a newer version as far as the cloud can tell
    }
    const e2e::Tree before = e2e::Snapshot(B.working);

    const ProcessResult r = Sync(B);
    EXPECT_EQ(r.exitCode, 1) << Show(r);
    const e2e::Tree after = e2e::Snapshot(B.working);
    std::string failures;
    for (std::size_t i = 0; i < damages.size(); ++i) {
        const bool listed =
            r.err.find("quorvane: Cannot decrypt file " + B.E(victim(i) + ".encrypted")) != std::string::npos;
        const bool untouched = after.contains(victim(i)) && after.at(victim(i)) == before.at(victim(i));
        if (!listed || !untouched)
            failures += "  " + damages[i].name + ":" + (listed ? "" : " not listed") +
                        (untouched ? "" : " working file changed") + "\n";
    }
    EXPECT_EQ(failures, "") << Show(r);

    // Everything else went on: the good change and the new file arrived, nothing else moved.
    EXPECT_EQ(ReadFile(B.W("keep/changed.txt")), "second version");
    EXPECT_EQ(ReadFile(B.W("keep/new.txt")), "new on A");
    EXPECT_EQ(after.at("keep/same.txt"), before.at("keep/same.txt"));
    EXPECT_EQ(after.size(), before.size() + 1);
    EXPECT_EQ(e2e::TemporaryFiles(B.working), std::vector<std::string>{});
    std::cout << damages.size() << " damaged files\n" << Show(r);
}

}  // namespace
}  // namespace quorvane::faults
