// Placeholder translation unit until the world model lands.
