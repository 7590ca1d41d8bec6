/*
 * Turns the bytes of an INI catalogue into a map of sections, keys and texts once, while the
 * object is built, and answers lookups with pointers into that map. The process-wide object is
 * built from the embedded bytes when GetMessageCatalogue first runs, and InitialiseCore then sets
 * its language. After construction the map no longer changes; only the language can.
 */
#include "core/message_catalogue.h"

#include <SimpleIni.h>

#include <map>
#include <string>

#include "core/log.h"

namespace quorvane::core::embedded {
extern const unsigned char kCatalogueBytes[];
extern const std::size_t kCatalogueSize;
}  // namespace quorvane::core::embedded

namespace quorvane::core {
namespace {

// Changes ASCII A to Z only, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through intact.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

// Sections and keys by lower-cased name: both compare without regard to case.
struct MessageCatalogue::Data {
    std::map<std::string, std::map<std::string, std::string>> sections;
};

void ConvertCatalogueEscapes(std::string& text) {
    // For an empty text, size() - 1 below would wrap round to a huge index.
    if (text.size() < 2) return;
    // Works from the end on the pair i-1, i: in the four characters a\nb, i = 2 finds the
    // backslash and the n, leaving a, blank, line feed, b. A doubled backslash does not protect
    // the letter after it.
    for (std::size_t i = text.size() - 1; i > 0; --i) {
        if (text[i - 1] != '\\') continue;
        char replacement = 0;
        switch (text[i]) {
            case 'n':
                replacement = '\n';
                break;
            case 't':
                replacement = '\t';
                break;
            case 'r':
                replacement = '\r';
                break;
            default:
                continue;
        }
        text[i - 1] = ' ';
        text[i] = replacement;
    }
}

MessageCatalogue::MessageCatalogue(std::string_view bytes) : m_data(std::make_unique<Data>()) {
    CSimpleIniA ini(/*isUtf8=*/true, /*multiKey=*/false, /*multiLine=*/true);
    // After a failure m_loaded stays false, and every lookup gives nullptr.
    if (ini.LoadData(bytes.data(), bytes.size()) < 0) {
        WriteLog(LogLevel::ERROR, "Cannot read message file from resources");
        return;
    }
    CSimpleIniA::TNamesDepend sections;
    ini.GetAllSections(sections);
    for (const auto& section : sections) {
        auto& target = m_data->sections[Lower(section.pItem)];
        CSimpleIniA::TNamesDepend keys;
        ini.GetAllKeys(section.pItem, keys);
        for (const auto& key : keys) {
            // Copied because the value belongs to ini, which ends with this constructor.
            std::string text = ini.GetValue(section.pItem, key.pItem, "");
            ConvertCatalogueEscapes(text);
            target[Lower(key.pItem)] = std::move(text);
        }
    }
    m_loaded = true;
}

// Defined here, where Data is complete, because unique_ptr must be able to delete it.
MessageCatalogue::~MessageCatalogue() = default;

// Takes no lock, so it must run before other threads look up texts. A language without a section
// is accepted and falls back to English.
void MessageCatalogue::SetLanguage(std::string language) { m_language = std::move(language); }

const char* MessageCatalogue::GetMessageText(std::string_view key) const {
    if (!m_loaded) return nullptr;
    const std::string lowerKey = Lower(key);
    auto lookup = [&](std::string_view section) -> const char* {
        auto s = m_data->sections.find(Lower(section));
        if (s == m_data->sections.end()) return nullptr;
        auto k = s->second.find(lowerKey);
        return k == s->second.end() ? nullptr : k->second.c_str();
    };
    // A key present with an empty text counts as found, so English is not tried for it.
    if (const char* text = lookup(m_language)) return text;
    if (m_language == "English") return nullptr;
    return lookup("English");
}

std::string_view EmbeddedCatalogueBytes() {
    return {reinterpret_cast<const char*>(embedded::kCatalogueBytes), embedded::kCatalogueSize};
}

MessageCatalogue& GetMessageCatalogue() {
    // Initialised once even when several threads make the first call; a failed load is not tried
    // again.
    static MessageCatalogue catalogue(EmbeddedCatalogueBytes());
    return catalogue;
}

const char* GetMessageText(std::string_view key) { return GetMessageCatalogue().GetMessageText(key); }

std::string MessageTextOrEmpty(std::string_view key) {
    const char* text = GetMessageText(key);
    return text != nullptr ? std::string(text) : std::string();
}

// Built in code, not looked up, so the hint is in English whatever the language.
std::string OtherPasswordHint(int shareId, std::string_view shareName) {
    const std::string id = std::to_string(shareId);
    return "Files of share " + id + " \"" + std::string(shareName) +
           "\" came with another password than the share's. This happens when another computer changed the share's "
           "password, or joined the share with a wrong one. Ask whoever changed it before you change anything here; "
           "give the share the new password (its menu's Change password, or `quorvane share password " +
           id + "`) only once you know it is the right one.";
}

}  // namespace quorvane::core
