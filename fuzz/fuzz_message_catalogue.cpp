// Catalogue text as arbitrary bytes: the parser must not crash, read past the buffer or leak.
// Every key of every section must be found in any mix of upper and lower case, with its
// escapes converted in place (the same length, no "\n", "\t" or "\r" pair left), a language
// without the key falls back to English, and formatting any text with the arguments that
// callers pass must not crash.
// As the catalogue reads it: bytes, no conversion library.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/format.h"
#include "core/message_catalogue.h"
#include "fuzz_support.h"

using namespace quorvane;

namespace {

std::string Upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

bool HasEscapePair(std::string_view text) {
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i - 1] == '\\' && (text[i] == 'n' || text[i] == 't' || text[i] == 'r')) return true;
    }
    return false;
}

// Six digits or more in a row.
bool HasLongNumber(std::string_view text) {
    std::size_t run = 0;
    for (char c : text) {
        run = (c >= '0' && c <= '9') ? run + 1 : 0;
        if (run >= 6) return true;
    }
    return false;
}

constexpr const char* kNoLanguage = "Klingon";

void Require(bool condition) {
    if (!condition) ::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    core::MessageCatalogue catalogue(bytes);

    // The names the catalogue must know, as the INI reader sees them.
    CSimpleIniA ini(/*isUtf8=*/true, /*multiKey=*/false, /*multiLine=*/true);
    const bool loaded = ini.LoadData(bytes.data(), bytes.size()) >= 0;
    Require(catalogue.IsLoaded() == loaded);
    if (!loaded) return 0;

    CSimpleIniA::TNamesDepend sections;
    ini.GetAllSections(sections);
    for (const auto& section : sections) {
        CSimpleIniA::TNamesDepend keys;
        ini.GetAllKeys(section.pItem, keys);
        for (const auto& key : keys) {
            const char* raw = ini.GetValue(section.pItem, key.pItem, "");
            catalogue.SetLanguage(section.pItem);
            const char* text = catalogue.GetMessageText(key.pItem);
            Require(text != nullptr);
            Require(std::strlen(text) == std::strlen(raw));
            Require(!HasEscapePair(text));
            catalogue.SetLanguage(Upper(section.pItem));
            Require(catalogue.GetMessageText(Upper(key.pItem)) == text);

            // A language the input has no section for: English answers.
            if (ini.GetSection(kNoLanguage) == nullptr) {
                catalogue.SetLanguage(kNoLanguage);
                const char* fallback = catalogue.GetMessageText(key.pItem);
                const char* english = ini.GetValue("English", key.pItem, nullptr);
                Require((fallback != nullptr) == (english != nullptr));
            }

            // A width of millions of characters is formatted as asked, which only costs the
            // fuzzer time and memory.
            if (HasLongNumber(text)) continue;
            (void)core::FormatText(text);
            (void)core::FormatText(text, std::string("report.docx"), 7);
            (void)core::FormatText(text, 7, std::string("report.docx"), std::string("/home/user/Shared"));
        }
    }
    return 0;
}
