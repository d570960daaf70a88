// The WebAssembly module's code is the library's (quelmarn_library): this
// file only gives the executable target a source of its own.
