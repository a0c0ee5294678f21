// zento_encipher_script: enciphers a JavaScript file so that ScriptRunnerExt's RunFile can run it.
//   zento_encipher_script <script.js> <enciphered file>
// The key comes from the enciphered file's name (the part after the last '/' or '\'), so the file
// must keep that name; the folder it is run from does not matter. The script is the body of a
// function called with (exports, require, module, __filename, __dirname).
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "ScriptCipher.h"

int main(int argc, char** argv) {
    using namespace Zento::ScriptRunner;
    if (argc != 3) {
        std::cerr << "usage: zento_encipher_script <script.js> <enciphered file>\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "zento_encipher_script: cannot read " << argv[1] << "\n";
        return 1;
    }
    const std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        std::cerr << "zento_encipher_script: cannot read " << argv[1] << "\n";
        return 1;
    }
    const auto enciphered = EncipherToBase64(script, ScriptFileKey(argv[2]));
    if (!enciphered) {
        std::cerr << "zento_encipher_script: enciphering failed\n";
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << *enciphered;
    out.close();
    if (!out) {
        std::cerr << "zento_encipher_script: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
