// Varnel interface: state, navigation and panels.
