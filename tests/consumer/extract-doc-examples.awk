# awk -f extract-doc-examples.awk docs/guide.md > guide_examples.cpp
# Turns the C++ blocks of a Markdown document into one program that compiles
# and runs each of them:
#   - a block with #include lines and no main() is shared: it goes at the top
#     of the program, declarations and all;
#   - any other block is an example of its own, in a namespace of its own; its
#     #include lines are dropped (the shared blocks must name them), its
#     main() becomes run(), and a block without a main() is the body of run().
# #line directives point the compiler's messages at the document's lines.
# The program's main() runs the examples in the order of the document.
function flush_block(    i, has_main, has_include, only_shared) {
    has_main = 0
    has_include = 0
    for (i = 1; i <= count; i++) {
        if (lines[i] ~ /^int main\(/)
            has_main = 1
        if (lines[i] ~ /^#include/)
            has_include = 1
    }
    if (has_include && !has_main) {
        shared = shared "#line " first " \"" FILENAME "\"\n"
        for (i = 1; i <= count; i++)
            shared = shared lines[i] "\n"
        return
    }
    examples++
    body = body "\nnamespace doc_example_" examples " {\n"
    if (!has_main)
        body = body "void run()\n{\n"
    body = body "#line " first " \"" FILENAME "\"\n"
    for (i = 1; i <= count; i++) {
        line = lines[i]
        if (line ~ /^#include/)
            line = ""
        sub(/^int main\(\)/, "void run()", line)
        body = body line "\n"
    }
    if (!has_main)
        body = body "}\n"
    body = body "} // namespace doc_example_" examples "\n"
}

/^```cpp[ \t]*$/ && !inside { inside = 1; count = 0; first = FNR + 1; next }
/^```[ \t]*$/ && inside { inside = 0; flush_block(); next }
inside { lines[++count] = $0 }

END {
    printf "// Generated from %s: every C++ example in it. Do not edit.\n", FILENAME
    printf "#include <cstdio>\n"
    printf "%s", shared
    printf "%s", body
    printf "\nint main()\n{\n"
    for (i = 1; i <= examples; i++)
        printf "    std::printf(\"-- example %d\\n\");\n    doc_example_%d::run();\n", i, i
    printf "    std::printf(\"all %d examples ran\\n\");\n}\n", examples
}
