// The source of the precompiled-header targets: the headers come in through the compiler.
