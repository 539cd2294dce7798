/*
 * Keeps the key as hex and decodes it per call.
 */
#include "extras/ReleaseKey.h"

QByteArray ReleaseKey::publicKey()
{
    return QByteArray::fromHex("85e5c85fd46f62774af57403127435d5412a70081542a567086bff3295f158c0");
}
