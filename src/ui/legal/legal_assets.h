#pragma once

#include <QFont>
#include <QString>

namespace anvilo {

// The legal texts that ship inside the application as Qt resources.
inline constexpr char kLicenseAsset[] = ":/legal/LICENSE.txt";
inline constexpr char kThirdPartyNoticesAsset[] = ":/legal/THIRD_PARTY_NOTICES";

// The outcome of reading one text: the text, or why it could not be read.
struct LegalAssetText {
  bool ok = false;
  QString text;
  QString error;
};

// Reads the UTF-8 text at `path` (a resource or a plain file), anew on every
// call. UI thread.
LegalAssetText readLegalAsset(const QString& path);

// The type of legal texts: "Menlo" with the fallbacks "Courier" and
// "monospace", 12 px, at kLegalLineHeight.
QFont legalTextFont();
inline constexpr double kLegalLineHeight = 1.35;

}  // namespace anvilo
