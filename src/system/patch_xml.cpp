/*
 * Turns an XML patch file into entries of the shared patch table. xmlPatchLoad builds the path,
 * reads the text with its line ends unified, measures the nesting and only then lets TinyXML parse
 * it; the GAME element is then handed to XmlPatchReader as the outermost group. A group applies
 * its own settings first, then its PATCH children, then its nested GROUPs, depth first. The reader
 * keeps no state of its own and adds entries as it goes, so a refused patch anywhere leads back to
 * xmlPatchLoad, which empties the table and returns -1.
 */
#include "system/patch_xml.h"

#include <cstdio>
#include <cstring>

#include <tinyxml.h>

#include "foundation/console.h"
#include "foundation/exceptions.h"
#include "foundation/paths.h"
#include "recompiler/fast_memory_hint.h"
#include "system/patch.h"

namespace {

// The whole file, with its line ends made "\n"; false when it is missing (silently) or
// cannot be read.
bool readWholeFile(const std::string& path, std::string& text)
{
    // Binary mode delivers the bytes as stored, which leaves the folding of line ends to the loop
    // at the end.
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        if (statExists(path))
            conPrintErr("XML Patch Loader: ERROR: '%s' could not be read.", 0, path.c_str());
        return false;
    }
    std::string raw;
    char buffer[4096];
    size_t got;
    bool tooLarge = false;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        // Tested before the append, so raw stays within the limit; a file of exactly
        // kXmlPatchMaxFileSize bytes still passes.
        if (raw.size() + got > kXmlPatchMaxFileSize) {
            tooLarge = true;
            break;
        }
        raw.append(buffer, got);
    }
    // fread returns 0 both at the end of the file and on an error, and this tells them apart. It
    // has to be asked before fclose ends the stream.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (tooLarge) {
        conPrintErr("XML Patch Loader: ERROR: '%s' is larger than %u bytes.", 0, path.c_str(),
                    unsigned(kXmlPatchMaxFileSize));
        return false;
    }
    if (failed) {
        conPrintErr("XML Patch Loader: ERROR: '%s' could not be read.", 0, path.c_str());
        return false;
    }
    text.clear();
    text.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        // A "\r\n" pair and a lone "\r" each become one "\n": "a\r\nb\rc" turns into "a\nb\nc".
        // elementDepth relies on this, as it takes just space, tab and "\n" for blanks.
        if (raw[i] == '\r') {
            text += '\n';
            if (i + 1 < raw.size() && raw[i + 1] == '\n')
                ++i;
        } else {
            text += raw[i];
        }
    }
    return true;
}

// Index just behind the next end mark at or after from. Without one it is the text's size, from
// where the caller's find meets no further '<' and its scan stops.
size_t skipPast(const std::string& text, size_t from, const char* end)
{
    const size_t at = text.find(end, from);
    return at == std::string::npos ? text.size() : at + std::strlen(end);
}

// The parser recurses once per element, so the nesting is measured on the text first.
// Malformed markup is left for the parser to report.
int elementDepth(const std::string& text)
{
    // For "<GAME><PATCH/><GROUP></GROUP></GAME>" depth goes to 1 at GAME, stays there at the
    // self-closing PATCH, reaches 2 at GROUP and falls back to 0; the result is 2.
    int depth = 0, deepest = 0;
    size_t i = 0;
    while ((i = text.find('<', i)) != std::string::npos) {
        // The longer prefixes are tested first because they also begin with "<!". The general case
        // below would stop at the first '>' inside a comment or CDATA block and then count the
        // tags written in it.
        if (text.compare(i, 4, "<!--") == 0) {
            i = skipPast(text, i + 4, "-->");
        } else if (text.compare(i, 9, "<![CDATA[") == 0) {
            i = skipPast(text, i + 9, "]]>");
        } else if (text.compare(i, 2, "<?") == 0 || text.compare(i, 2, "<!") == 0) {
            i = skipPast(text, i + 2, ">");
        } else if (text.compare(i, 2, "</") == 0) {
            --depth;
            i = skipPast(text, i + 2, ">");
        } else {
            // A start tag. A quote opens a value only after '=' (the parser also takes
            // unquoted values), and a quoted value may hold '>'.
            char quote = 0;
            // Set by '=' and kept across blanks, so that a = "x>y" still opens a quoted value.
            // Another character clears it: in title=it's the apostrophe follows a letter and is
            // plain text.
            bool afterEquals = false;
            size_t j = i + 1;
            for (; j < text.size(); ++j) {
                const char c = text[j];
                if (quote != 0) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '>') {
                    break;
                } else if (c == '=') {
                    afterEquals = true;
                } else if (afterEquals && (c == '"' || c == '\'')) {
                    quote = c;
                    afterEquals = false;
                } else if (c != ' ' && c != '\t' && c != '\n') {
                    afterEquals = false;
                }
            }
            // The text ended inside a start tag, which is not counted; the depth found so far
            // stands.
            if (j >= text.size())
                break;
            // A '/' right before '>' marks an element without content, which opens no level, and
            // the short circuit then skips the increment. Since j is at least i + 1, the character
            // looked at is at worst the '<' itself.
            if (text[j - 1] != '/' && ++depth > deepest)
                deepest = depth;
            i = j + 1;
        }
    }
    return deepest;
}

// Matches the exact lower-case word; a missing attribute, "False" or "0" leaves the group or patch
// enabled.
bool isFalse(const char* value) { return value != nullptr && std::strcmp(value, "false") == 0; }

// Walks the element tree. readGroup calls itself once per nested group, so its recursion is
// bounded by the same depth check that protects the parser. The table receives a group's own
// patches before those of its nested groups, even where the file mixes them.
class XmlPatchReader {
public:
    // False on an error, after its message.
    bool readGroup(const TiXmlElement& group)
    {
        if (const char* title = group.Attribute("title"))
            conPrintLine("XML Patch Loader: Group Title: %s", 0, title);
        bool enabled = true;
        // A disabled group is still walked: its patches are checked like others and take up table
        // slots, but with their enabled flag at 0.
        if (isFalse(group.Attribute("enabled"))) {
            conPutLine("XML Patch Loader: Group is disabled.");
            enabled = false;
        }
        // GetText gives null when the element is empty or does not start with text, hence the
        // second test.
        if (const TiXmlElement* comment = group.FirstChildElement("COMMENT"))
            if (const char* text = comment->GetText())
                conPrintLine("XML Patch Loader: Group Comment:\n%s\n---", 0, text);
        // The element's presence is enough; its attributes and content are not looked at.
        if (group.FirstChildElement("FASTMEMORY") != nullptr)
            recFastMemoryHint(1);
        if (const TiXmlElement* lumegs = group.FirstChildElement("LUMEGS"))
            readLumeGs(*lumegs);
        if (const TiXmlElement* roundMode = group.FirstChildElement("ROUNDMODE"))
            readRoundMode(*roundMode);
        // FirstChild matches nodes of whatever kind by their value, so a comment or text reading
        // just PATCH turns up here too; ToElement then gives null.
        for (const TiXmlNode* node = group.FirstChild("PATCH"); node != nullptr; node = node->NextSibling("PATCH")) {
            const TiXmlElement* patch = node->ToElement();
            if (patch == nullptr) {
                conPutErr("XML Patch Loader: ERROR: Couldn't convert node to element.");
                return false;
            }
            if (!readPatch(*patch, enabled))
                return false;
        }
        for (const TiXmlElement* nested = group.FirstChildElement("GROUP"); nested != nullptr;
             nested = nested->NextSiblingElement("GROUP"))
            if (!readGroup(*nested))
                return false;
        return true;
    }

private:
    static void readLumeGs(const TiXmlElement& element)
    {
        // The first attribute counts whatever its name. If it is absent or unreadable,
        // gsGameOptions keeps its value and the load goes on.
        const TiXmlAttribute* first = element.FirstAttribute();
        uint64_t options;
        if (first == nullptr || !patchParseHex(first->Value(), 32, options)) {
            conPutLine("lumegs attribute wrong");
            return;
        }
        gsGameOptions = uint32_t(options);
    }

    static void readRoundMode(const TiXmlElement& element)
    {
        const char* ee = element.Attribute("ee");
        const char* vu = element.Attribute("vu");
        // An absent attribute stands for 0 on the ee side and 0x6000 on the vu side. A negative
        // result means an unknown name, and one such name leaves both modes as they were.
        const int32_t eeRounding = ee != nullptr ? patchRoundingByName(ee) : 0;
        const int32_t vuRounding = vu != nullptr ? patchRoundingByName(vu) : 0x6000;
        if (eeRounding < 0 || vuRounding < 0) {
            conPutWarn("XML Patch Loader: WARNING: Invalid value in ROUNDMODE.");
            return;
        }
        patchApplyRounding(eeRounding, vuRounding);
    }

    // Rounds the number of characters up to the next size: "FF" is a byte, "123" a short, "12345"
    // a word, and nine or more a double. Leading zeros count, so "0001" is a short. An empty value
    // gives 0, which readPatch refuses as an invalid size.
    static int32_t sizeFromValueLength(size_t length)
    {
        if (length == 0)
            return 0;
        if (length <= 2)
            return kPatchByte;
        if (length <= 4)
            return kPatchShort;
        if (length <= 8)
            return kPatchWord;
        return kPatchDouble;
    }

    static constexpr PatchName kSizes[] = {{"8", kPatchByte}, {"16", kPatchShort}, {"32", kPatchWord}, {"64", kPatchDouble}};

    // Emptying the table here also drops the patches added before the bad one. Returning false
    // lets readPatch report and leave in one statement.
    static bool invalid(const char* message)
    {
        conPutErr(message);
        patchCount = 0;
        return false;
    }

    // Checks each attribute before it touches the table, so a refused patch takes no slot. False
    // ends the whole load.
    static bool readPatch(const TiXmlElement& patch, bool groupEnabled)
    {
        if (const char* title = patch.Attribute("title"))
            conPrintLine("XML Patch Loader: Patch title: %s", 0, title);
        bool enabled = groupEnabled;
        if (isFalse(patch.Attribute("enabled"))) {
            conPutWarn("XML Patch Loader: Patch is disabled.");
            enabled = false;
        }
        const char* address = patch.Attribute("address");
        if (address == nullptr) {
            conPutErr("XML Patch Loader: ERROR: Patch doesn't contain an address.");
            return false;
        }
        const char* value = patch.Attribute("value");
        if (value == nullptr) {
            conPutErr("XML Patch Loader: ERROR: Patch doesn't contain a value.");
            return false;
        }
        const char* size = patch.Attribute("size");
        int32_t type;
        if (size == nullptr) {
            conPutWarn("XML Patch Loader: WARNING: Patch doesn't contain the size. Trying to deduce from the value size.");
            type = sizeFromValueLength(std::strlen(value));
        } else {
            type = patchLookUp(kSizes, size);
        }
        const char* applyMode = patch.Attribute("applymode");
        const char* place = patch.Attribute("place");
        // applymode is required: a missing one gives -1 just as an unknown one does, while a
        // missing place means the EE.
        const int32_t placeToPatch = applyMode == nullptr                  ? -1
                                     : std::strcmp(applyMode, "startup") == 0 ? 0
                                     : std::strcmp(applyMode, "vsync") == 0   ? 1
                                                                              : -1;
        const int32_t cpu = place == nullptr ? kPatchCpuEe : patchCpuByName(place);
        if (placeToPatch < 0)
            return invalid("XML Patch Loader: ERROR: Invalid applymode attribute.\n");
        if (cpu == 0)
            return invalid("XML Patch Loader: ERROR: Invalid place attribute.\n");
        if (type == 0)
            return invalid("XML Patch Loader: ERROR: Invalid size attribute.\n");
        uint64_t addressValue, data;
        // Picks the first text that fails to parse, for the message. Null means both calls
        // succeeded, so addressValue and data are set whenever the code below uses them.
        const char* unreadable = !patchParseHex(address, 32, addressValue) ? address
                                 : !patchParseHex(value, 64, data)        ? value
                                                                          : nullptr;
        if (unreadable != nullptr) {
            conPrintErr("Unrecognized patch '%s'", 0, unreadable);
            patchCount = 0;
            return false;
        }
        const int index = patchAddEntry(placeToPatch, cpu, uint32_t(addressValue), type, data);
        // A full table does not fail the load: this patch is dropped, the entries already added
        // stay, and reading continues.
        if (index < 0) {
            conPutErr("Patch ERROR: Maximum number of patches reached.");
            return true;
        }
        patchTable[index].enabled = enabled ? 1 : 0;
        return true;
    }
};

} // namespace

int xmlPatchLoad(const std::string& name)
{
    // Cleared before anything can fail, so each early return below leaves the table empty.
    patchCount = 0;
    std::string path, text;
    try {
        path = patchFilePath("patches\\%s.xml", name);
    } catch (const Exception::PathTooLong& e) {
        conPutErr(e.message.c_str());
        return -1;
    }
    if (!readWholeFile(path, text))
        return -1;
    if (elementDepth(text) > kXmlPatchMaxDepth) {
        conPrintErr("XML Patch Loader: ERROR: '%s' nests elements deeper than %d levels.", 0, path.c_str(),
                    kXmlPatchMaxDepth);
        return -1;
    }
    TiXmlDocument doc(path.c_str());
    // Parses the very text whose depth was measured; the path given to the document does not make
    // it read the file again.
    doc.Parse(text.c_str());
    if (doc.Error()) {
        conPrintErr("XML Patch Loader: ERROR: '%s': %s (row %d, column %d)", 0, path.c_str(), doc.ErrorDesc(),
                    doc.ErrorRow(), doc.ErrorCol());
        return -1;
    }
    conPrintLine("XML Patch Loader: '%s' Found", 0, path.c_str());
    const TiXmlElement* game = doc.FirstChildElement("GAME");
    if (game == nullptr) {
        conPutErr("XML Patch Loader: Root node is not GAME, invalid patch file.");
        return -1;
    }
    const char* title = game->Attribute("title");
    if (title != nullptr)
        conPrintLine("XML Patch Loader: Game Title: %s", 0, title);
    // Some refusals in readPatch and readGroup return false without emptying the table, so it is
    // done here for all of them.
    if (!XmlPatchReader().readGroup(*game)) {
        patchCount = 0;
        return -1;
    }
    // Reached on success alone, so a refused file leaves the caption as it was. An empty title
    // counts as a missing one.
    conSetCaption(title != nullptr && title[0] != '\0' ? title : "<No Title>");
    return 0;
}
