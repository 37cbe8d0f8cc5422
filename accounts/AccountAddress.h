#pragma once

#include <QString>

// An account address names a folder, a database connection and a list line,
// so it must be a plain mail address and nothing that reshapes a path.
class AccountAddress
{
public:
    // Longest address SMTP allows in a path (RFC 5321 forward-path limit).
    static constexpr int MaxLength = 254;

    // Trims and checks `text`; on success returns true and sets `normalized`
    // to the trimmed address, else sets `reason`.
    static bool validate(const QString &text, QString *normalized = nullptr, QString *reason = nullptr);
    static bool isValid(const QString &text) { return validate(text); }
};
