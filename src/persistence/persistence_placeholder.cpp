// Placeholder translation unit until the world store lands.
