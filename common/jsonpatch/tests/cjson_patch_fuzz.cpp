// Feeds a document and a patch, separated by the first NUL byte, to the
// patch operations, strictly and leniently: patches come from peers (the
// controller-state service and the controller), so no input may crash them
// or leave a tree that cJSON cannot print.
#include "cjson_patch.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    const std::string documentText = input.substr(0, split);
    const std::string patchText = split == std::string::npos ? std::string("[]") : input.substr(split + 1);

    cJSON* patch = cJSON_Parse(patchText.c_str());
    for (unsigned flags : {0u, unsigned(CJP_ADD_CREATES_PARENTS | CJP_REPLACE_MAY_ADD)}) {
        cJSON* document = cJSON_Parse(documentText.c_str());
        size_t applied = 0;
        cjp_apply_patch(&document, patch, flags, &applied);
        if (cJSON_IsArray(patch)) {
            for (const cJSON* op = patch->child; op != nullptr; op = op->next) {
                const cJSON* path = cJSON_GetObjectItemCaseSensitive(op, "path");
                if (cJSON_IsString(path)) {
                    cjp_get(document, path->valuestring);
                }
            }
        }
        char* printed = cJSON_PrintUnformatted(document);
        std::free(printed);
        cJSON_Delete(document);
    }
    cJSON_Delete(patch);
    return 0;
}
