/*
 * Reporter builds each line of standard error with Format: the prefix, the message with every
 * control byte written as \xHH, and a line break, which Line then hands to a single fwrite.
 * Message turns a copier's Trouble into a sentence by its kind, quoting paths with Quoted. Message
 * leaves the paths in its text raw; only Format escapes them.
 */
#include "copy/Reporter.h"

#include <cstdio>

using Kind = platform::FileCopier::Trouble::Kind;

void Reporter::Line(std::string_view message)
{
    const std::string line = Format(message);
    std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string Reporter::Format(std::string_view message)
{
    static constexpr char digits[] = "0123456789abcdef";
    static constexpr std::string_view prefix = "tarvek: ";
    std::string line;
    // This is the exact size when nothing needs escaping; each escaped byte adds three more
    // characters, so the string may grow past it.
    line.reserve(prefix.size() + message.size() + 1);
    line += prefix;
    for (const char c : message) {
        const auto byte = static_cast<unsigned char>(c);
        // Only bytes below 0x20 and DEL are escaped: a tab becomes \x09 and an escape byte \x1b.
        // Bytes from 0x80 up pass through unchanged, so multibyte UTF-8 names stay readable.
        if (byte < 0x20 || byte == 0x7f) {
            line += "\\x";
            // The high nibble comes first: 0x1b gives '1' and then 'b'.
            line += digits[byte >> 4];
            line += digits[byte & 0xf];
        } else {
            line += c;
        }
    }
    line += '\n';
    return line;
}

std::string Reporter::Quoted(std::string_view path)
{
    std::string text;
    text.reserve(path.size() + 2);
    text += '\'';
    text += path;
    text += '\'';
    return text;
}

std::string Reporter::Message(const platform::FileCopier::Trouble& trouble)
{
    switch (trouble.kind) {
    case Kind::CopyFailed:
        return "cannot copy " + Quoted(trouble.source) + " to " + Quoted(trouble.path) + ": "
            + (trouble.error.code() == EILSEQ ? std::string("the name is not allowed on this disk")
                                              : trouble.error.message());
    case Kind::FolderUnusable:
        return "cannot copy into " + Quoted(trouble.path) + ": " + trouble.error.message();
    case Kind::FolderChanged:
        return "cannot copy into " + Quoted(trouble.path)
            + ": it is no longer the folder that was chosen (its drive may have been unmounted)";
    case Kind::FolderRemoved:
        return "cannot copy into " + Quoted(trouble.path) + ": the folder has been removed";
    case Kind::FolderUnmounted:
        return "cannot copy into " + Quoted(trouble.path) + ": its disk has been unmounted";
    case Kind::CopyDiffers:
        return "the copy of " + Quoted(trouble.source) + " to " + Quoted(trouble.path)
            + " read back from the disk differs from its source: it was removed (the disk stores data wrongly)";
    case Kind::SourceChanged:
        return "cannot copy " + Quoted(trouble.source) + " to " + Quoted(trouble.path)
            + ": the source changed while it was copied";
    case Kind::RecordFailed:
        return "cannot keep a record of the copy in progress (a copy cut short by the program's end may stay "
               "half-made): "
            + trouble.error.message();
    case Kind::TemporaryLeft:
        return "cannot remove " + Quoted(trouble.path) + ": " + trouble.error.message();
    }
    // A kind outside the cases above falls back to the bare system message.
    return trouble.error.message();
}
