// The HexEdit library entry.
