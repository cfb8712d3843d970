// The setup program.
