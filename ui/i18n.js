// Varnel interface texts, languages and theme.
