// layer_link_main.cpp: the whole program of a layer's link check: the layer's library, linked whole, must resolve on its own.
int main() { return 0; }
