#pragma once
// The message catalogue: every user-visible text, looked up by key, with English fallback.
#include <memory>
#include <string>
#include <string_view>

namespace quorvane::core {

class MessageCatalogue {
  public:
    // Parses catalogue bytes (UTF-8 INI, one section per language). Escapes are converted once
    // here, so lookups only read and are safe from any thread.
    explicit MessageCatalogue(std::string_view bytes);
    ~MessageCatalogue();
    MessageCatalogue(const MessageCatalogue&) = delete;
    MessageCatalogue& operator=(const MessageCatalogue&) = delete;

    bool IsLoaded() const { return m_loaded; }
    void SetLanguage(std::string language);
    const std::string& Language() const { return m_language; }
    // The text for `key` in the current language, else in English; nullptr for none.
    // The text stays valid as long as the catalogue.
    const char* GetMessageText(std::string_view key) const;

  private:
    struct Data;
    std::unique_ptr<Data> m_data;
    std::string m_language;
    bool m_loaded = false;
};

// The catalogue built into the executable (type "TXT", number 181).
std::string_view EmbeddedCatalogueBytes();
// The process-wide catalogue, loaded from the embedded bytes on first use.
MessageCatalogue& GetMessageCatalogue();
// Shorthand for GetMessageCatalogue().GetMessageText(key).
const char* GetMessageText(std::string_view key);
// The text, or an empty text where the catalogue has none.
std::string MessageTextOrEmpty(std::string_view key);

// Files of a share that came with another password than the share's: why that happens and what to
// check before the share takes another one. The tray, the error list and the command line all say
// it in these words.
std::string OtherPasswordHint(int shareId, std::string_view shareName);

// Turns "\n", "\t" and "\r" into a blank followed by the control character, keeping the length.
void ConvertCatalogueEscapes(std::string& text);

}  // namespace quorvane::core
