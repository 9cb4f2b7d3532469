// The client API: the device identifier.
#include "dme/engine/mrvn_client.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dme/engine/mrvn_hal_bridge.h"
#include "dme/mrvn_dmtree.h"
#include "dme/mrvn_log.h"
#include "dme/mrvn_nodeinfo.h"
#include "dme/mrvn_result.h"

namespace {

// Room for any device fact the host answers.
constexpr int32_t kFactSize = 256;

// The value of a chr node as a text; MRVN_ERR_FAILED for another format.
[[nodiscard]] int32_t readCharNode(mrvn_EngineContext *engine, const char *uri, std::string &out)
{
    // Zeroed first, so the release at the end also works on a record that a failed read left
    // without a value.
    mrvn_NodeInfo info{};
    info.mask = MRVN_NODE_FORMAT | MRVN_NODE_VALUE | MRVN_NODE_SIZE;
    int32_t rc = mrvn_mtree_getNode(engine, 0, uri, &info);
    // A node of another format turns into a failure here. On any failure out keeps what the caller
    // had in it.
    if (rc == MRVN_OK && info.format != MRVN_FORMAT_CHR)
        rc = MRVN_ERR_FAILED;
    // The length comes from size, so the value needs no terminating NUL. A node without a value
    // reads as an empty text and still counts as success.
    if (rc == MRVN_OK)
        out.assign(info.value != nullptr ? reinterpret_cast<const char *>(info.value) : "",
                   info.value != nullptr ? static_cast<size_t>(info.size) : 0);
    // Runs after failures too, and only once out has its own copy of the bytes.
    mrvn_FreeNodeInfo(&info);
    return rc;
}

// Replaces the node's value and writes the tree; the replace's result (a
// failed write of the tree file shows in the log of the tree store).
[[nodiscard]] int32_t writeCharNode(mrvn_EngineContext *engine, const char *uri, const std::string &text)
{
    mrvn_NodeInfo info{};
    info.mask = MRVN_NODE_VALUE | MRVN_NODE_SIZE;
    // The record borrows the string's own buffer; the cast is there because the field is not
    // const. For that reason info must not go to mrvn_FreeNodeInfo, which is for records whose
    // value was allocated.
    info.value = reinterpret_cast<uint8_t *>(const_cast<char *>(text.c_str()));
    info.size = text.size();
    int32_t rc = mrvn_mtree_replaceNode(engine, 0, uri, &info);
    // A refused replace changed nothing worth writing, so the sync is skipped then.
    if (rc == MRVN_OK)
        (void)mrvn_mtree_sync(engine);
    return rc;
}

// One device fact from the host; false when it has none or an empty one.
bool deviceFact(int32_t (*getter)(char *, int32_t *), std::string &out)
{
    char buffer[kFactSize] = {};
    // Passes the buffer's capacity in and takes the host's length back, which must be positive for
    // the fact to count.
    int32_t length = kFactSize;
    if (getter(buffer, &length) != MRVN_OK || length <= 0)
        return false;
    out = buffer;
    return !out.empty();
}

// A text shorter than the prefix simply does not match, because compare stops at the text's end.
bool startsWith(const std::string &text, const char *prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// "0x80ABCDEF" becomes "80ABCDEF"; a text without the mark comes back unchanged.
std::string skipHexMark(const std::string &text)
{
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return text.substr(2);
    return text;
}

// Stores the host's UUID as the identifier and then sets the type to "UUID", which makes later
// calls of mrvn_ClientGetDeviceId return at once. Without a UUID both nodes stay as they are and
// the result is still MRVN_OK, so the next call tries again.
[[nodiscard]] int32_t deviceIdFromUuid(mrvn_EngineContext *engine)
{
    mrvn_LogV(MRVN_LOG_INFO, "mrvn_ClientGetDeviceId: uuid generation.");
    int32_t size = 0;
    std::string uuid;
    // The first call has no buffer and only asks for the size; the second fills a buffer of that
    // size.
    if (mrvn_HALGetDeviceUUID(nullptr, &size) == MRVN_OK && size > 1) {
        std::string buffer(static_cast<size_t>(size), '\0');
        int32_t length = size;
        if (mrvn_HALGetDeviceUUID(&buffer[0], &length) == MRVN_OK && length > 0)
            uuid = buffer.c_str();
    }
    if (uuid.empty()) {
        mrvn_LogV(MRVN_LOG_WARNING, "mrvn_ClientGetDeviceId - UUID is null.");
        return MRVN_OK;
    }
    int32_t rc = writeCharNode(engine, MRVN_CLIENT_DEVICE_ID_URI, uuid);
    return rc + writeCharNode(engine, MRVN_CLIENT_DEVICE_ID_TYPE_URI, "UUID");
}

// "MAC:" and the address with its separators made "-"; "" when unusable.
std::string deviceIdFromMac()
{
    mrvn_LogV(MRVN_LOG_INFO, "mrvn_ClientGetDeviceId: getting MAC address.");
    std::string mac;
    if (!deviceFact(mrvn_HALGetDeviceMAC, mac) || mac == "unknown") {
        mrvn_LogV(MRVN_LOG_WARNING, "mrvn_ClientGetDeviceId - MAC address is null or unknown.");
        return {};
    }
    if (mac.size() < 8) {
        mrvn_LogV(MRVN_LOG_WARNING, "Read device ID is less than 8. Invalid.");
        return {};
    }
    // The loop below writes up to index 14, so at least 15 characters must be there.
    if (mac.size() < 15) {
        mrvn_LogV(MRVN_LOG_WARNING, "Read MAC address is invalid.");
        return {};
    }
    // Touches indexes 2, 5, 8, 11 and 14, whatever separator stands there: "00:11:22:33:44:55"
    // becomes "00-11-22-33-44-55".
    for (size_t i = 2; i <= 14; i += 3)
        mac[i] = '-';
    return "MAC:" + mac;
}

// The unique number with its type prefix; "" when unusable.
std::string deviceIdFromUniqueNumber()
{
    mrvn_LogV(MRVN_LOG_INFO, "mrvn_ClientGetDeviceId - getting device unique id number.");
    std::string answer;
    if (!deviceFact(mrvn_HALGetDeviceIMEI, answer) || answer == "unknown") {
        mrvn_LogV(MRVN_LOG_WARNING, "mrvn_ClientGetDeviceId - device unique id number is null or unknown.");
        return {};
    }
    if (answer.size() < 8) {
        mrvn_LogV(MRVN_LOG_WARNING, "Read device ID is less than 8. Invalid.");
        return {};
    }
    // An answer that names its own type keeps it: "ESN:0x80ABCDEF" gives "MRVN_ESN:80ABCDEF". With
    // nothing after the colon, the part before it is treated as a bare number.
    size_t colon = answer.find(':');
    if (colon != std::string::npos && colon + 1 < answer.size())
        return "MRVN_" + answer.substr(0, colon) + ":" + skipHexMark(answer.substr(colon + 1));

    // A number without a type of its own: its length tells the kind.
    std::string number = colon == std::string::npos ? answer : answer.substr(0, colon);
    // The length is measured before a "0x" is removed, so "0x80ABCDEF" counts as 10 characters and
    // falls to "ESN:".
    const char *prefix = number.size() >= 15 ? "IMEI:" : number.size() == 14 ? "MEID:" : "ESN:";
    number = skipHexMark(number);
    // Eight hexadecimal digits are rewritten in decimal; an ESN of another length, or with other
    // characters, stays as it is.
    if (std::strcmp(prefix, "ESN:") == 0 && number.size() == 8) {
        bool hex = true;
        for (char c : number)
            hex = hex && std::isxdigit(static_cast<unsigned char>(c)) != 0;
        if (hex) {
            // The pseudo-ESN decimal form: manufacturer code, then serial.
            unsigned long value = std::strtoul(number.c_str(), nullptr, 16);
            mrvn_LogV(MRVN_LOG_VERBOSE, "Dev Id in decimal=%u", static_cast<unsigned>(value));
            char decimal[16];
            // The top 8 bits take three digits and the low 24 bits eight, zero padded: 80ABCDEF
            // gives 128 and 11259375, so "12811259375". Those 11 digits and the NUL fit the 16
            // bytes.
            std::snprintf(decimal, sizeof decimal, "%03u%08u", static_cast<unsigned>((value >> 24) & 0xFFu),
                          static_cast<unsigned>(value & 0xFFFFFFu));
            number = decimal;
        }
    }
    return prefix + number;
}

} // namespace

// The stored type picks the source of the identifier. "UUID" means it is already in place, "RGST"
// asks for a new UUID, "MAC" uses the network address, and everything else, including a type that
// cannot be read, uses the unique number. The last two are derived and written again on each call.
extern "C" int32_t mrvn_ClientGetDeviceId(mrvn_EngineContext *engine)
{
    std::string type;
    int32_t rc = readCharNode(engine, MRVN_CLIENT_DEVICE_ID_TYPE_URI, type);
    mrvn_LogV(MRVN_LOG_INFO, "mrvn_GetDeviceIdType - device id type: %s ", rc == MRVN_OK ? type.c_str() : "");
    if (rc != MRVN_OK)
        type.clear();
    std::string kind = type.substr(0, 4);
    if (kind == "UUID")
        return MRVN_OK;
    if (kind == "RGST")
        return deviceIdFromUuid(engine);

    std::string id = startsWith(kind, "MAC") ? deviceIdFromMac() : deviceIdFromUniqueNumber();
    // Without a usable fact the stored identifier is left alone, and the caller still gets
    // MRVN_OK.
    if (id.empty())
        return MRVN_OK;
    mrvn_LogV(MRVN_LOG_INFO, "DevId: %s", id.c_str());
    return writeCharNode(engine, MRVN_CLIENT_DEVICE_ID_URI, id);
}
