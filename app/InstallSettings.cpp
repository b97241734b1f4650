#include "app/InstallSettings.h"

#include <QCryptographicHash>
#include <QFile>

#include "KorvBuildSettings.h"

std::vector<TArchiveSpec> ProductArchives()
{
    return {
        {"UnzDll.zip", KORV_SETTING_SHA256_UNZDLL},
        {"ZipDll.zip", KORV_SETTING_SHA256_ZIPDLL},
        {"KorvaneUpdate.zip", KORV_SETTING_SHA256_KORVANEUPDATE},
        {"Korvane.zip", KORV_SETTING_SHA256_KORVANE},
    };
}

std::string FileSha256(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return {};
    // QCryptographicHash streams the whole file in. An unopenable or unreadable file yields an
    // empty string; otherwise the result is lower-case hex.
    return hash.result().toHex().toStdString();
}
