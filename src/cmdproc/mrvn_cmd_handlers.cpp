// The command handlers: one item of a server's Get, Add, Replace, Delete,
// Copy or Exec carried out through the server-facing tree operations, with
// the request forms ("?prop=", "?list="), property replacement and the ACL
// syntax check on top.
#include "dme/engine/mrvn_cmd_handlers.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cmdproc/mrvn_cmd_handlers_int.h"
#include "dme/mrvn_log.h"
#include "dme/mrvn_nodeinfo.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_dmacc.h"
#include "dme/engine/mrvn_dmtree_engine.h"
#include "dme/engine/mrvn_hal_time.h"
#include "dme/engine/mrvn_srvtree.h"
#include "dme/engine/mrvn_svchelp.h"
#include "dme/engine/mrvn_uri.h"
#include "util/mrvn_nodeinfo_int.h"
#include "util/mrvn_text.h"

using dme::util::copyBytes;
using dme::util::copyText;
using dme::util::MallocPtr;
using dme::util::NodeInfoGuard;

namespace dme::cmdproc {

namespace {

// Property names of a "?prop=" request with their record bits.
struct Property {
    const char *name;
    uint32_t bit;
};
constexpr Property kProperties[] = {
    {"ACL", MRVN_NODE_ACL},     {"Format", MRVN_NODE_FORMAT}, {"Name", MRVN_NODE_NAME},
    {"Size", MRVN_NODE_SIZE},   {"Title", MRVN_NODE_TITLE},   {"TStamp", MRVN_NODE_TSTAMP},
    {"Type", MRVN_NODE_TYPE},   {"VerNo", MRVN_NODE_VERNO},
};

uint32_t propertyBit(const char *name)
{
    for (const Property &p : kProperties)
        if (std::strcmp(p.name, name) == 0)
            return p.bit;
    return 0;
}

// Leaves whose values are credentials or nonces: they never go to a server,
// whatever the ACL and the policy say, wherever an account was created.
constexpr const char *kSecretLeaves[] = {"AAuthSecret", "AAuthData", "ServerPW",
                                         "ClientPW",    "ServerNonce", "ClientNonce"};

constexpr const char kTndsWbxml[] = "application/vnd.syncml.dmtnds+wbxml";
constexpr const char kTndsXml[] = "application/vnd.syncml.dmtnds+xml";

bool isTndsType(const char *type)
{
    return type != nullptr && (std::strcmp(type, kTndsWbxml) == 0 || std::strcmp(type, kTndsXml) == 0);
}

// A failure must never report success.
int32_t fail(int32_t *status, int32_t code)
{
    *status = code == MRVN_STATUS_OK ? MRVN_STATUS_COMMAND_FAILED : code;
    return MRVN_ERR_FAILED;
}

int32_t succeed(int32_t *status, int32_t code)
{
    *status = code;
    return MRVN_OK;
}

// The three request forms of a target URI.
enum class Form { Plain, Prop, List, Malformed };

struct Request {
    Form form = Form::Malformed;
    std::string uri;    // the node URI (before "?")
    std::string what;   // property name or list kind (after the first "=")
};

Request parseRequest(const char *target)
{
    Request r;
    const char *query = std::strchr(target, '?');
    if (query == nullptr) {
        r.form = Form::Plain;
        r.uri = target;
        return r;
    }
    const char *equals = std::strchr(query, '=');
    if (equals == nullptr)
        return r;
    r.uri.assign(target, static_cast<size_t>(query - target));
    r.what = equals + 1;
    if (std::strncmp(query + 1, "prop", 4) == 0)
        r.form = Form::Prop;
    else if (std::strncmp(query + 1, "list", 4) == 0)
        r.form = Form::List;
    return r;
}

// A new result record; null when out of memory.
mrvn_HItem *newItem(const char *uri)
{
    auto *item = static_cast<mrvn_HItem *>(std::calloc(1, sizeof(mrvn_HItem)));
    if (item == nullptr)
        return nullptr;
    mrvn_ListNodeInit(&item->link);
    item->uri = copyText(uri);
    if (item->uri == nullptr) {
        std::free(item);
        return nullptr;
    }
    return item;
}

// Sets the item's data to a copy of `length` bytes followed by a NUL.
bool setData(mrvn_HItem *item, const void *bytes, size_t length)
{
    item->data = copyBytes(bytes, length);
    if (item->data == nullptr)
        return false;
    item->length = length;
    return true;
}

// Destroys every result after `mark` (the list's last element before this call).
void dropAfter(mrvn_ListNode *results, mrvn_ListNode *mark)
{
    while (mrvn_ListGetLast(results) != mark) {
        mrvn_ListNode *last = mrvn_ListGetLast(results);
        if (last == nullptr)
            break;
        mrvn_ListRemove(results, last);
        mrvn_CHDestroyHItem(MRVN_LIST_ENTRY(last, mrvn_HItem, link));
    }
}

uint32_t formatOf(const mrvn_NodeInfo &info)
{
    return (info.mask & MRVN_NODE_FORMAT) ? info.format : static_cast<uint32_t>(MRVN_FORMAT_UNSET);
}

const char *typeOf(const mrvn_NodeInfo &info)
{
    return (info.mask & MRVN_NODE_TYPE) && info.type != nullptr && info.type[0] != '\0' ? info.type : nullptr;
}

size_t valueLengthOf(const mrvn_NodeInfo &info)
{
    if (!(info.mask & MRVN_NODE_VALUE) || info.value == nullptr)
        return 0;
    return dme::util::valueLength(info.value, (info.mask & MRVN_NODE_SIZE) ? info.size : 0);
}

// ---- Get --------------------------------------------------------------------

int32_t getData(mrvn_DMTreeContext *tree, const char *server, const std::string &uri, mrvn_ListNode *results,
                int32_t *status)
{
    if (isSecretLeaf(uri.c_str())) {
        mrvn_LogV(MRVN_LOG_WARNING, "Get command refused, uri %s: the value is secret.", uri.c_str());
        return fail(status, MRVN_STATUS_COMMAND_NOT_ALLOWED);
    }
    NodeInfoGuard node(MRVN_NODE_FORMAT | MRVN_NODE_VALUE | MRVN_NODE_SIZE | MRVN_NODE_TYPE);
    int32_t rc = mrvn_SrvTreeGet(tree, server, uri.c_str(), &node.info);
    if (rc != MRVN_STATUS_OK)
        return fail(status, rc);
    if (!mrvn_CHValidateFormat(formatOf(node.info)))
        return fail(status, MRVN_STATUS_COMMAND_FAILED);
    mrvn_HItem *item = newItem(uri.c_str());
    if (item == nullptr)
        return fail(status, MRVN_STATUS_DEVICE_FULL);
    item->format = node.info.format;
    item->type = copyText(typeOf(node.info) ? typeOf(node.info) : "text/plain");
    const size_t length = valueLengthOf(node.info);
    if (item->type == nullptr || !setData(item, length ? node.info.value : reinterpret_cast<const uint8_t *>(""), length)) {
        mrvn_CHDestroyHItem(item);
        return fail(status, MRVN_STATUS_DEVICE_FULL);
    }
    mrvn_ListAppend(results, &item->link);
    return succeed(status, MRVN_STATUS_OK);
}

// The device's current time as a TNDS time stamp ("YYYYMMDDTHHMMSSZ").
char *timeStampText()
{
    char *text = mrvn_HALGetSystemTimeAsString(MRVN_TIME_UTC);
    if (text != nullptr && std::strlen(text) >= 17) {
        text[15] = 'Z';
        text[16] = '\0';
    }
    return text;
}

int32_t getProperty(mrvn_DMTreeContext *tree, const char *server, const Request &request, mrvn_ListNode *results,
                    int32_t *status)
{
    const uint32_t bit = propertyBit(request.what.c_str());
    if (bit == 0)
        return fail(status, MRVN_STATUS_OPTIONAL_FEATURE_NOT_SUPPORTED);
    NodeInfoGuard node(bit | MRVN_NODE_FORMAT | MRVN_NODE_VALUE);
    int32_t rc = mrvn_SrvTreeGet(tree, server, request.uri.c_str(), &node.info);
    if (rc != MRVN_STATUS_OK)
        return fail(status, rc);
    const mrvn_NodeInfo &info = node.info;
    const uint32_t format = formatOf(info);
    if (!mrvn_CHValidateFormat(format))
        return fail(status, MRVN_STATUS_COMMAND_FAILED);
    if (bit == MRVN_NODE_SIZE && format == MRVN_FORMAT_NODE)
        return fail(status, MRVN_STATUS_OPTIONAL_FEATURE_NOT_SUPPORTED);

    MallocPtr<char> owned;
    const char *text = "";
    char number[24];
    switch (bit) {
    case MRVN_NODE_ACL:
        text = (info.mask & MRVN_NODE_ACL) && info.acl ? info.acl : "";
        break;
    case MRVN_NODE_FORMAT:
        text = mrvn_NodeFormatName(format);
        if (text == nullptr)
            return fail(status, MRVN_STATUS_DATA_STORE_FAILURE);
        break;
    case MRVN_NODE_NAME:
        if (!(info.mask & MRVN_NODE_NAME) || info.name == nullptr)
            return fail(status, MRVN_STATUS_OPTIONAL_FEATURE_NOT_SUPPORTED);
        text = info.name;
        break;
    case MRVN_NODE_SIZE: {
        uint64_t size = 0;
        if ((info.mask & MRVN_NODE_SIZE) && format != MRVN_FORMAT_INT)
            size = info.size;
        else if (format == MRVN_FORMAT_BOOL)
            size = 1;
        else if (format == MRVN_FORMAT_NULL)
            size = 0;
        else if (format == MRVN_FORMAT_INT)
            size = 4;
        else
            return fail(status, MRVN_STATUS_OPTIONAL_FEATURE_NOT_SUPPORTED);
        std::snprintf(number, sizeof number, "%" PRIu64, size);
        text = number;
        break;
    }
    case MRVN_NODE_TITLE:
        text = (info.mask & MRVN_NODE_TITLE) && info.title ? info.title : "";
        break;
    case MRVN_NODE_TYPE:
        text = (info.mask & MRVN_NODE_TYPE) && info.type ? info.type : "";
        break;
    case MRVN_NODE_TSTAMP:
        owned.reset(timeStampText());
        if (!owned)
            return fail(status, MRVN_STATUS_COMMAND_FAILED);
        text = owned.get();
        break;
    case MRVN_NODE_VERNO:
        std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(info.verNo));
        text = number;
        break;
    default:
        return fail(status, MRVN_STATUS_OPTIONAL_FEATURE_NOT_SUPPORTED);
    }

    const std::string uri = request.uri + "?prop=" + request.what;
    mrvn_HItem *item = newItem(uri.c_str());
    if (item == nullptr || !setData(item, text, std::strlen(text))) {
        mrvn_CHDestroyHItem(item);
        return fail(status, MRVN_STATUS_DEVICE_FULL);
    }
    mrvn_ListAppend(results, &item->link);
    return succeed(status, MRVN_STATUS_OK);
}

// Lists `uri` and its subtree, parents before children.  A node the server
// may not read is left out; any other failure ends the listing.
int32_t getListStruct(mrvn_DMTreeContext *tree, const char *server, const std::string &uri, bool withValues,
                      mrvn_ListNode *results, int32_t *status)
{
    NodeInfoGuard node(MRVN_NODE_FORMAT | MRVN_NODE_VALUE | MRVN_NODE_SIZE | MRVN_NODE_TYPE);
    int32_t rc = mrvn_SrvTreeGet(tree, server, uri.c_str(), &node.info);
    if (rc == MRVN_STATUS_COMMAND_NOT_ALLOWED || rc == MRVN_STATUS_PERMISSION_DENIED)
        return succeed(status, MRVN_STATUS_OK);
    if (rc != MRVN_STATUS_OK)
        return fail(status, rc);
    const uint32_t format = formatOf(node.info);
    if (!mrvn_CHValidateFormat(format))
        return fail(status, MRVN_STATUS_COMMAND_FAILED);

    mrvn_ListNode *mark = mrvn_ListGetLast(results);
    mrvn_HItem *item = newItem(uri.c_str());
    if (item == nullptr)
        return fail(status, MRVN_STATUS_DEVICE_FULL);
    item->format = format;
    if (typeOf(node.info) != nullptr && (item->type = copyText(typeOf(node.info))) == nullptr) {
        mrvn_CHDestroyHItem(item);
        return fail(status, MRVN_STATUS_DEVICE_FULL);
    }
    mrvn_ListAppend(results, &item->link);

    if (format != MRVN_FORMAT_NODE) {
        if (withValues && !isSecretLeaf(uri.c_str())) {
            const size_t length = valueLengthOf(node.info);
            if (length == 0)
                item->format = MRVN_FORMAT_NULL;
            else if (!setData(item, node.info.value, length)) {
                dropAfter(results, mark);
                return fail(status, MRVN_STATUS_DEVICE_FULL);
            }
        }
        return succeed(status, MRVN_STATUS_OK);
    }

    // The value of an interior node as read is its child list.
    if (!(node.info.mask & MRVN_NODE_VALUE) || node.info.value == nullptr || node.info.value[0] == '\0')
        return succeed(status, MRVN_STATUS_OK);
    MallocPtr<char> children(copyText(reinterpret_cast<const char *>(node.info.value)));
    if (!children) {
        dropAfter(results, mark);
        return fail(status, MRVN_STATUS_DEVICE_FULL);
    }
    char *save = nullptr;
    for (char *child = mrvn_UtilNextChild(children.get(), &save); child != nullptr;
         child = mrvn_UtilNextChild(nullptr, &save)) {
        if (getListStruct(tree, server, uri + "/" + child, withValues, results, status) != MRVN_OK) {
            dropAfter(results, mark);
            return MRVN_ERR_FAILED;
        }
    }
    return succeed(status, MRVN_STATUS_OK);
}

int32_t getList(mrvn_DMTreeContext *tree, const char *server, const Request &request, mrvn_ListNode *results,
                int32_t *status, int32_t wbxml, int32_t verDtd)
{
    NodeInfoGuard node(MRVN_NODE_FORMAT);
    int32_t rc = mrvn_SrvTreeGet(tree, server, request.uri.c_str(), &node.info);
    if (rc != MRVN_STATUS_OK)
        return succeed(status, rc);
    mrvn_ListNode *mark = mrvn_ListGetLast(results);
    int32_t result;
    if (request.what == "Struct")
        result = getListStruct(tree, server, request.uri, false, results, status);
    else if (request.what == "StructData")
        result = getListStruct(tree, server, request.uri, true, results, status);
    else if (request.what.compare(0, 4, "TNDS") == 0)
        result = mrvn_GetListTNDS(tree, server, request.uri.c_str(), results, request.what.c_str() + 4, status,
                                  wbxml, verDtd);
    else
        result = fail(status, MRVN_STATUS_COMMAND_FAILED);
    if (result != MRVN_OK) {
        dropAfter(results, mark);
        return fail(status, *status);
    }
    return MRVN_OK;
}

// ---- Add, Replace -----------------------------------------------------------

// Fills a record to be stored from the handler input (owned copies).
bool fillValue(mrvn_NodeInfo *info, const mrvn_CHInput &input)
{
    if (input.length != 0) {
        info->size = input.length;
        info->mask |= MRVN_NODE_SIZE;
    }
    if (input.data != nullptr) {
        info->value = copyBytes(input.data, static_cast<size_t>(input.length));
        if (info->value == nullptr)
            return false;
        info->mask |= MRVN_NODE_VALUE;
    }
    return true;
}

int32_t addOne(mrvn_DMTreeContext *tree, const char *server, const mrvn_CHInput &input, int32_t *status)
{
    NodeInfoGuard node;
    if (mrvn_CHValidateFormat(input.format)) {
        node.info.format = input.format;
        node.info.mask |= MRVN_NODE_FORMAT;
    }
    if (input.type != nullptr && input.type[0] != '\0') {
        node.info.type = copyText(input.type);
        if (node.info.type == nullptr)
            return fail(status, MRVN_STATUS_DEVICE_FULL);
        node.info.mask |= MRVN_NODE_TYPE;
    }
    if (!fillValue(&node.info, input))
        return fail(status, MRVN_STATUS_DEVICE_FULL);
    if (input.acl != nullptr) {
        if (!checkAclSyntax(input.acl)) {
            mrvn_LogV(MRVN_LOG_WARNING, "Add command failed, uri %s: invalid ACL \"%s\".", input.targetUri,
                      input.acl);
            return fail(status, MRVN_STATUS_COMMAND_FAILED);
        }
        node.info.acl = copyText(input.acl);
        if (node.info.acl == nullptr)
            return fail(status, MRVN_STATUS_DEVICE_FULL);
        node.info.mask |= MRVN_NODE_ACL;
    }
    int32_t rc;
    if (server != nullptr) {
        rc = mrvn_SrvTreeAdd(tree, server, input.targetUri, &node.info);
    } else {
        MallocPtr<char> mapped(mrvn_InboxPath(tree, input.targetUri, input.type));
        rc = mrvn_DMUtilOMAReturn(
            mrvn_DirectTreeAddNode(tree, nullptr, mapped ? mapped.get() : input.targetUri, &node.info));
    }
    if (rc != MRVN_STATUS_OK)
        return fail(status, rc);
    return succeed(status, rc);
}

// Is `name` one plain segment that a URI may carry?
bool plainSegment(mrvn_DMTreeContext *tree, const char *name, const std::string &parent)
{
    if (name[0] == '\0' || std::strchr(name, '/') != nullptr || std::strchr(name, '?') != nullptr ||
        std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || std::strlen(name) > MRVN_TREE_MAX_NAME_LEN)
        return false;
    const std::string uri = parent + "/" + name;
    return mrvn_SvcHelpValidateURI(tree, uri.c_str()) == MRVN_OK;
}

int32_t replaceName(mrvn_DMTreeContext *tree, const char *server, const std::string &uri, const char *name,
                    int32_t *status)
{
    const size_t slash = uri.rfind('/');
    if (slash == std::string::npos || uri == ".")
        return fail(status, MRVN_STATUS_COMMAND_NOT_ALLOWED);
    const std::string parent = uri.substr(0, slash);
    // Under another name a secret would read like any other leaf.
    if (isSecretLeaf(uri.c_str())) {
        mrvn_LogV(MRVN_LOG_WARNING, "Replace command refused, uri %s: a secret leaf keeps its name.", uri.c_str());
        return fail(status, MRVN_STATUS_COMMAND_NOT_ALLOWED);
    }
    if (!plainSegment(tree, name, parent)) {
        mrvn_LogV(MRVN_LOG_WARNING, "Replace command failed, uri %s: \"%s\" is not a valid node name.", uri.c_str(),
                  name);
        return fail(status, MRVN_STATUS_URI_TOO_LONG);
    }
    if (uri.compare(slash + 1, std::string::npos, name) == 0)
        return succeed(status, MRVN_STATUS_OK);
    const std::string sibling = parent + "/" + name;
    NodeInfoGuard other(MRVN_NODE_FORMAT);
    if (mrvn_DirectTreeReadNode(tree, sibling.c_str(), &other.info) == MRVN_OK)
        return fail(status, MRVN_STATUS_ALREADY_EXISTS);
    NodeInfoGuard node(0);
    node.info.name = copyText(name);
    if (node.info.name == nullptr)
        return fail(status, MRVN_STATUS_DEVICE_FULL);
    node.info.mask = MRVN_NODE_NAME;
    int32_t rc = mrvn_SrvTreeReplace(tree, server, uri.c_str(), &node.info);
    return rc == MRVN_STATUS_OK ? succeed(status, rc) : fail(status, rc);
}

int32_t replaceProperty(mrvn_DMTreeContext *tree, const char *server, const Request &request,
                        const mrvn_CHInput &input, int32_t *status)
{
    const uint32_t bit = propertyBit(request.what.c_str());
    if (bit == 0)
        return fail(status, MRVN_STATUS_OPTIONAL_FEATURE_NOT_SUPPORTED);
    if (input.data == nullptr)
        return fail(status, MRVN_STATUS_COMMAND_FAILED);
    MallocPtr<char> text(copyText(reinterpret_cast<const char *>(input.data), static_cast<size_t>(input.length)));
    if (!text)
        return fail(status, MRVN_STATUS_DEVICE_FULL);
    NodeInfoGuard node(0);
    switch (bit) {
    case MRVN_NODE_ACL:
        if (!checkAclSyntax(text.get()))
            return fail(status, MRVN_STATUS_COMMAND_FAILED);
        node.info.acl = text.release();
        node.info.mask = MRVN_NODE_ACL;
        break;
    case MRVN_NODE_NAME:
        return replaceName(tree, server, request.uri, text.get(), status);
    case MRVN_NODE_TITLE:
        node.info.title = text.release();
        node.info.mask = MRVN_NODE_TITLE;
        break;
    default:
        return fail(status, MRVN_STATUS_OPTIONAL_FEATURE_NOT_SUPPORTED);
    }
    int32_t rc = mrvn_SrvTreeReplace(tree, server, request.uri.c_str(), &node.info);
    return rc == MRVN_STATUS_OK ? succeed(status, rc) : fail(status, rc);
}

} // namespace

bool isSecretLeaf(const char *uri)
{
    const char *slash = std::strrchr(uri, '/');
    const char *name = slash ? slash + 1 : uri;
    for (const char *secret : kSecretLeaves)
        if (std::strcmp(name, secret) == 0)
            return true;
    return false;
}

bool checkAclSyntax(const char *acl)
{
    if (acl == nullptr || acl[0] == '\0')
        return false;
    static const char *const kCommands[] = {"Add", "Delete", "Exec", "Get", "Replace"};
    for (const char *part = acl;;) {
        const char *end = std::strchr(part, '&');
        const size_t length = end ? static_cast<size_t>(end - part) : std::strlen(part);
        const char *equals = static_cast<const char *>(std::memchr(part, '=', length));
        if (equals == nullptr)
            return false;
        const size_t nameLength = static_cast<size_t>(equals - part);
        bool known = false;
        for (const char *command : kCommands)
            if (std::strlen(command) == nameLength && std::strncmp(part, command, nameLength) == 0)
                known = true;
        if (!known)
            return false;
        if (end == nullptr)
            return true;
        part = end + 1;
    }
}

} // namespace dme::cmdproc

using namespace dme::cmdproc;

extern "C" {

void mrvn_CHDestroyHItem(mrvn_HItem *item)
{
    if (item == nullptr)
        return;
    std::free(item->uri);
    std::free(item->type);
    std::free(item->data);
    std::free(item);
}

void mrvn_CHDestroyHItemList(mrvn_ListNode *head)
{
    if (head == nullptr)
        return;
    while (mrvn_ListNode *first = mrvn_ListGetFirst(head)) {
        mrvn_ListRemove(head, first);
        mrvn_CHDestroyHItem(MRVN_LIST_ENTRY(first, mrvn_HItem, link));
    }
}

int32_t mrvn_CHValidateFormat(uint32_t format)
{
    return format >= MRVN_FORMAT_B64 && format <= MRVN_FORMAT_FLOAT ? 1 : 0;
}

int32_t mrvn_CHGetCommand(mrvn_DMTreeContext *tree, const char *server, const char *targetUri,
                          mrvn_ListNode *results, int32_t *status, int32_t wbxml, int32_t verDtd)
{
    if (status == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    *status = MRVN_STATUS_COMMAND_FAILED;
    if (tree == nullptr || targetUri == nullptr || results == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    const Request request = parseRequest(targetUri);
    switch (request.form) {
    case Form::Plain:
        return getData(tree, server, request.uri, results, status);
    case Form::Prop:
        return getProperty(tree, server, request, results, status);
    case Form::List:
        return getList(tree, server, request, results, status, wbxml, verDtd);
    case Form::Malformed:
        break;
    }
    return fail(status, MRVN_STATUS_OPTIONAL_FEATURE_NOT_SUPPORTED);
}

int32_t mrvn_CHAddCommand(mrvn_DMTreeContext *tree, const char *server, const mrvn_CHInput *input, int32_t *status)
{
    if (status == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    *status = MRVN_STATUS_COMMAND_FAILED;
    if (tree == nullptr || input == nullptr || input->targetUri == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    if (input->type != nullptr && std::strcmp(input->type, kTndsWbxml) == 0) {
        if (input->format != MRVN_FORMAT_B64 && input->format != MRVN_FORMAT_BIN)
            return fail(status, MRVN_STATUS_UNSUPPORTED_MEDIA_TYPE);
        return mrvn_AddTNDS(tree, server, input->targetUri, input->data, input->length, status, input->format);
    }
    if (input->type != nullptr && std::strcmp(input->type, kTndsXml) == 0) {
        if (input->format != MRVN_FORMAT_XML)
            return fail(status, MRVN_STATUS_UNSUPPORTED_MEDIA_TYPE);
        return mrvn_AddTNDS(tree, server, input->targetUri, input->data, input->length, status, input->format);
    }
    return addOne(tree, server, *input, status);
}

int32_t mrvn_CHReplaceCommand(mrvn_DMTreeContext *tree, const char *server, const mrvn_CHInput *input,
                              int32_t *status)
{
    if (status == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    *status = MRVN_STATUS_COMMAND_FAILED;
    if (tree == nullptr || input == nullptr || input->targetUri == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    if (isTndsType(input->type))
        return fail(status, MRVN_STATUS_UNSUPPORTED_MEDIA_TYPE);
    const Request request = parseRequest(input->targetUri);
    if (request.form == Form::Prop)
        return replaceProperty(tree, server, request, *input, status);
    if (request.form != Form::Plain)
        return fail(status, MRVN_STATUS_OPTIONAL_FEATURE_NOT_SUPPORTED);

    NodeInfoGuard node;
    if (mrvn_CHValidateFormat(input->format)) {
        node.info.format = input->format;
        node.info.mask |= MRVN_NODE_FORMAT;
    }
    node.info.size = input->length;
    node.info.mask |= MRVN_NODE_SIZE;
    if (input->type != nullptr && input->type[0] != '\0') {
        node.info.type = copyText(input->type);
        if (node.info.type == nullptr)
            return fail(status, MRVN_STATUS_DEVICE_FULL);
        node.info.mask |= MRVN_NODE_TYPE;
    }
    node.info.value = copyBytes(input->data != nullptr ? input->data : reinterpret_cast<const uint8_t *>(""),
                                input->data != nullptr ? static_cast<size_t>(input->length) : 0);
    if (node.info.value == nullptr)
        return fail(status, MRVN_STATUS_DEVICE_FULL);
    node.info.mask |= MRVN_NODE_VALUE;
    int32_t rc = mrvn_SrvTreeReplace(tree, server, input->targetUri, &node.info);
    return rc == MRVN_STATUS_OK ? succeed(status, rc) : fail(status, rc);
}

int32_t mrvn_CHDeleteCommand(mrvn_DMTreeContext *tree, const char *server, const char *targetUri, int32_t *status)
{
    if (status == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    *status = MRVN_STATUS_COMMAND_FAILED;
    if (tree == nullptr || targetUri == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    int32_t rc = mrvn_SrvTreeDelete(tree, server, targetUri);
    return rc == MRVN_STATUS_OK ? succeed(status, rc) : fail(status, rc);
}

int32_t mrvn_CHCopyCommand(mrvn_DMTreeContext *tree, const char *server, const mrvn_CHInput *input, int32_t *status)
{
    if (status == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    *status = MRVN_STATUS_COMMAND_FAILED;
    if (tree == nullptr || input == nullptr || input->targetUri == nullptr || input->sourceUri == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    // A copy would make a secret readable under another name.
    if (isSecretLeaf(input->sourceUri)) {
        mrvn_LogV(MRVN_LOG_WARNING, "Copy command refused, uri %s: the source is secret.", input->sourceUri);
        return fail(status, MRVN_STATUS_COMMAND_NOT_ALLOWED);
    }
    NodeInfoGuard wanted;
    if (mrvn_CHValidateFormat(input->format)) {
        wanted.info.format = input->format;
        wanted.info.mask |= MRVN_NODE_FORMAT;
    }
    if (input->type != nullptr && input->type[0] != '\0') {
        wanted.info.type = copyText(input->type);
        if (wanted.info.type == nullptr)
            return fail(status, MRVN_STATUS_DEVICE_FULL);
        wanted.info.mask |= MRVN_NODE_TYPE;
    }
    int32_t rc = mrvn_SrvTreeCopy(tree, server, input->sourceUri, input->targetUri,
                                  wanted.info.mask != 0 ? &wanted.info : nullptr);
    return rc == MRVN_STATUS_OK ? succeed(status, rc) : fail(status, rc);
}

int32_t mrvn_CHExecCommand(mrvn_DMTreeContext *tree, const char *server, const char *correlator,
                           const mrvn_CHInput *input, int32_t *status)
{
    if (status == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    *status = MRVN_STATUS_COMMAND_FAILED;
    if (tree == nullptr || input == nullptr || input->targetUri == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    MallocPtr<char> data;
    if (input->data != nullptr) {
        data.reset(copyText(reinterpret_cast<const char *>(input->data), static_cast<size_t>(input->length)));
        if (!data)
            return fail(status, MRVN_STATUS_DEVICE_FULL);
    }
    int32_t rc = mrvn_SrvTreeExec(tree, server, 0, input->targetUri, data.get(), correlator);
    if (rc == MRVN_STATUS_OK || rc == MRVN_STATUS_ACCEPTED || rc == 1200 || (rc >= 1250 && rc <= 1299))
        return succeed(status, rc);
    return fail(status, rc);
}

char *mrvn_InboxPath(mrvn_DMTreeContext *tree, const char *uri, const char *type)
{
    static const char kInbox[] = "./Inbox";
    const size_t length = sizeof kInbox - 1;
    if (uri == nullptr || type == nullptr || type[0] == '\0' || std::strncmp(uri, kInbox, length) != 0 ||
        (uri[length] != '\0' && uri[length] != '/'))
        return nullptr;
    // The object goes below the root its type is mapped to, or below "."
    // when the type has no mapping.
    char *root = nullptr;
    const int32_t rc = mrvn_DirectTreeFindMoByType(tree, type, &root);
    MallocPtr<char> owned(root);
    const std::string base = rc == MRVN_OK ? root : ".";
    const std::string mapped = base + (uri + length);
    return copyText(mapped.c_str());
}

} // extern "C"
