// Empty translation unit: CMake needs one source in a library or program whose code all comes
// from the libraries it links (a shipped file made of its core alone).
